/*
 * Runs registration and unregistration against an in-memory registry and checks the result codes,
 * the values left behind and the shell notifications. FakeRegistry hands out a RegistryAccess
 * whose function pointers are captureless lambdas, so its state travels through the context
 * pointer. A test sets the fake's switches, calls the code under test, then compares the key map,
 * the ordered write log or the notification count. The fake must outlive the record it hands out,
 * because the record holds its address.
 */
#include "thumbnail/server/registration.h"

#include <gtest/gtest.h>
#include <olectl.h>

#include <map>
#include <string>
#include <vector>

namespace veltis {
namespace {

const std::wstring kClassId = L"{1E141CDB-9E30-48EC-AF25-0CA48F004DDE}";
// Built from kClassId, so the order of these constants matters: within one source file they are
// initialised from top to bottom.
const std::wstring kClassKey = L"Software\\Classes\\CLSID\\" + kClassId;
const std::wstring kServerKey = kClassKey + L"\\InprocServer32";
const std::wstring kHandlerKey =
    L"Software\\Classes\\.veltis\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";

// The registry as a map of key to (value name to text); "" is the default value.
struct FakeRegistry {
  std::map<std::wstring, std::map<std::wstring, std::wstring>> keys;
  std::vector<std::wstring> written;  // "key|name" in order
  // Zero-based index of the setString call to refuse; -1 refuses none, as the log size is never
  // negative.
  int refuseSetAt = -1;
  // 30 is only a marker for a normal query: modulePath then returns the real length of its path,
  // 39. Any other value is returned as it stands.
  DWORD pathLength = 30;
  DWORD pathError = 0;
  // Zero or above is returned as the result of deleteTree, and the map stays untouched.
  LONG treeResult = -1;  // -1: delete the tree for real
  bool handlerUnreadable = false;
  int notifications = 0;

  RegistryAccess access() {
    RegistryAccess r;
    r.context = this;
    r.modulePath = [](void* c, wchar_t* buffer, DWORD capacity, DWORD* lastError) {
      auto& f = *static_cast<FakeRegistry*>(c);
      const std::wstring path = L"C:\\Program Files\\Veltis\\VeltisThumb.dll";
      // Copies at most capacity - 1 characters and ends the text with a null. The buffer is filled
      // even when the reported length says the query failed.
      lstrcpynW(buffer, path.c_str(), static_cast<int>(capacity));
      *lastError = f.pathError;
      return f.pathLength == 30 ? static_cast<DWORD>(path.size()) : f.pathLength;
    };
    r.setString = [](void* c, const wchar_t* key, const wchar_t* name, const wchar_t* data) {
      auto& f = *static_cast<FakeRegistry*>(c);
      // The number of writes so far is the index of this call. A refused call is neither stored
      // nor logged, so with refuseSetAt = 2 two writes stay and any later call would be refused
      // too.
      if (static_cast<int>(f.written.size()) == f.refuseSetAt) return LONG{ERROR_ACCESS_DENIED};
      const std::wstring valueName = name == nullptr ? L"" : name;
      f.keys[key][valueName] = data;
      f.written.push_back(std::wstring(key) + L"|" + valueName);
      return LONG{ERROR_SUCCESS};
    };
    r.readDefault = [](void* c, const wchar_t* key, wchar_t* buffer, DWORD* bytes) {
      auto& f = *static_cast<FakeRegistry*>(c);
      const auto found = f.keys.find(key);
      if (f.handlerUnreadable || found == f.keys.end() || found->second.count(L"") == 0) {
        return LONG{ERROR_FILE_NOT_FOUND};
      }
      const std::wstring& text = found->second.at(L"");
      // The capacity is in bytes and must include the ending null: the 38-character class id needs
      // 39 * 2 = 78 bytes.
      if ((text.size() + 1) * sizeof(wchar_t) > *bytes) return LONG{ERROR_MORE_DATA};
      lstrcpyW(buffer, text.c_str());
      return LONG{ERROR_SUCCESS};
    };
    r.deleteKey = [](void* c, const wchar_t* key) {
      // Removes the exact key only; keys below it would stay in the map.
      return static_cast<FakeRegistry*>(c)->keys.erase(key) == 1 ? LONG{ERROR_SUCCESS}
                                                                 : LONG{ERROR_FILE_NOT_FOUND};
    };
    r.deleteTree = [](void* c, const wchar_t* key) {
      auto& f = *static_cast<FakeRegistry*>(c);
      if (f.treeResult >= 0) return f.treeResult;
      bool any = false;
      for (auto it = f.keys.begin(); it != f.keys.end();) {
        // A prefix test, so deleting the class key also takes its InprocServer32 key. erase
        // returns the next position, which is why only the other branch advances the iterator.
        if (it->first.rfind(key, 0) == 0) {
          it = f.keys.erase(it);
          any = true;
        } else {
          ++it;
        }
      }
      return any ? LONG{ERROR_SUCCESS} : LONG{ERROR_FILE_NOT_FOUND};
    };
    r.notifyShell = [](void* c) { ++static_cast<FakeRegistry*>(c)->notifications; };
    return r;
  }
};

TEST(Registration, ClassIdTextIsUpperCaseWithBraces) {
  wchar_t text[39];
  classIdText(text);
  EXPECT_EQ(std::wstring(text), kClassId);
}

TEST(Registration, WritesTheFourValuesInOrder) {
  FakeRegistry registry;
  ASSERT_EQ(registerThumbnailServer(registry.access()), S_OK);
  // Log entries have the form "key|name", so a default value ends in a bare bar.
  const std::vector<std::wstring> order = {kClassKey + L"|", kServerKey + L"|",
                                           kServerKey + L"|ThreadingModel", kHandlerKey + L"|"};
  EXPECT_EQ(registry.written, order);
  EXPECT_EQ(registry.keys[kClassKey][L""], L"Ombrell Veltis Thumbnail Provider");
  EXPECT_EQ(registry.keys[kServerKey][L""], L"C:\\Program Files\\Veltis\\VeltisThumb.dll");
  EXPECT_EQ(registry.keys[kServerKey][L"ThreadingModel"], L"Apartment");
  EXPECT_EQ(registry.keys[kHandlerKey][L""], kClassId);
  EXPECT_EQ(registry.notifications, 1);
}

// Without write access the first refused step ends registration; earlier values stay.
TEST(Registration, RefusedWriteKeepsEarlierValues) {
  for (int refused = 0; refused < 4; ++refused) {
    SCOPED_TRACE(refused);
    FakeRegistry registry;
    registry.refuseSetAt = refused;
    EXPECT_EQ(registerThumbnailServer(registry.access()), SELFREG_E_CLASS);
    // The index of the refused write equals the number of writes before it: refused = 2 leaves the
    // class key and the server path, but no threading model and no handler.
    EXPECT_EQ(registry.written.size(), static_cast<std::size_t>(refused));
    EXPECT_EQ(registry.notifications, 0);
  }
}

// A failed path query is never success, even when the system left no error code.
TEST(Registration, FailedModulePathRegistersNothing) {
  struct Case {
    const char* name;
    DWORD length;
    DWORD error;
    HRESULT result;
  };
  // GetModuleFileNameW returns the buffer capacity when the path does not fit, so a length of
  // MAX_PATH plays a truncated path. That case must give the insufficient-buffer result even with
  // an error code of 0.
  const Case cases[] = {
      {"no path, no error", 0, 0, E_FAIL},
      {"no path, access denied", 0, ERROR_ACCESS_DENIED, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
      {"truncated, no error", MAX_PATH, 0, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
      {"truncated, insufficient buffer", MAX_PATH, ERROR_INSUFFICIENT_BUFFER,
       HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry registry;
    registry.pathLength = c.length;
    registry.pathError = c.error;
    EXPECT_EQ(registerThumbnailServer(registry.access()), c.result);
    EXPECT_TRUE(registry.written.empty());
  }
}

// Registers normally first, then alters the handler value or the fake's switches, so that each
// case starts unregistration from a complete set of keys.
TEST(Registration, UnregistrationRemovesOnlyWhatIsOurs) {
  struct Case {
    const char* name;
    std::wstring handler;  // empty: the handler value is not there
    bool unreadable;
    LONG treeResult;
    HRESULT result;
    bool handlerRemoved;
  };
  // The handler key may go only when its text can be read and names this class, with letter case
  // ignored. An unreadable or foreign handler stays, and neither turns the result into a failure.
  // A refused deletion of the class key does, though the handler has gone by then.
  const Case cases[] = {
      {"registered", kClassId, false, -1, S_OK, true},
      {"handler text in lower case", L"{1e141cdb-9e30-48ec-af25-0ca48f004dde}", false, -1, S_OK,
       true},
      {"handler names another class", L"{00000000-1111-2222-3333-444444444444}", false, -1, S_OK,
       false},
      {"handler unreadable", kClassId, true, -1, S_OK, false},
      {"nothing registered", L"", false, ERROR_FILE_NOT_FOUND, S_OK, false},
      {"class key not deletable", kClassId, false, ERROR_ACCESS_DENIED, SELFREG_E_CLASS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry registry;
    ASSERT_EQ(registerThumbnailServer(registry.access()), S_OK);
    if (c.handler.empty()) {
      registry.keys.clear();
    } else {
      registry.keys[kHandlerKey][L""] = c.handler;
    }
    // Set only after registration, together with treeResult, so that both affect unregistration
    // alone.
    registry.handlerUnreadable = c.unreadable;
    registry.treeResult = c.treeResult;
    EXPECT_EQ(unregisterThumbnailServer(registry.access()), c.result);
    // The key is absent either because unregistration removed it or because the case emptied the
    // map beforehand.
    EXPECT_EQ(registry.keys.count(kHandlerKey) == 0, c.handlerRemoved || c.handler.empty());
    // With an injected tree result the fake deletes nothing, so the class keys can be checked only
    // when the tree was deleted for real.
    if (c.treeResult < 0) {
      EXPECT_EQ(registry.keys.count(kClassKey), 0u);
      EXPECT_EQ(registry.keys.count(kServerKey), 0u);
    }
    // One notification comes from registration and one from unregistration, the latter expected
    // even when the class key could not be deleted.
    EXPECT_EQ(registry.notifications, 2);
  }
}

}  // namespace
}  // namespace veltis
