// Drives the built VeltisThumb.dll the way the shell does: load it, get the class factory from
// DllGetClassObject, create providers, hand them document streams and ask for bitmaps.
#include <gtest/gtest.h>
#include <objbase.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/veltis_fixture.h"
#include "thumbnail/test/test_stream.h"

namespace veltis {
namespace {

using testing::Bytes;
using testing::EntryFields;
using testing::makePng;
using testing::makeVeltis;
using testing::Rgba;
using testing::TestStream;

constexpr CLSID kClsidVeltisThumb = {
    0x1E141CDB, 0x9E30, 0x48EC, {0xAF, 0x25, 0x0C, 0xA4, 0x8F, 0x00, 0x4D, 0xDE}};
constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidInitializeWithStream = {
    0xb824b49d, 0x22ac, 0x4161, {0xac, 0x8a, 0x99, 0x16, 0xe8, 0xfa, 0x3f, 0x7f}};
constexpr IID kIidThumbnailProvider = {
    0xe357fccd, 0xa995, 0x4576, {0xb0, 0x1f, 0x23, 0x46, 0x30, 0x15, 0x4e, 0x96}};
// Doubles as the odd one out: neither the factory nor the provider serves IStream, and since CLSID
// and IID are both GUIDs it also stands in for an unknown class id.
constexpr IID kIidStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Win32 error 0x4DF (1247, ERROR_ALREADY_INITIALIZED) wrapped as a failure HRESULT, the answer
// expected from a second Initialize.
const HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x800704DFu);

using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(WINAPI*)();

template <typename Fn>
Fn exportOf(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Cuts the running executable's path after its last separator and appends the name. Without a
// separator, npos + 1 wraps to 0 and the bare name is returned.
std::wstring besideThisTest(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

// googletest runs TearDown even after a fatal failure in SetUp, which is why the module and the
// export pointers start as null and are tested before use.
class ThumbnailDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    module_ = LoadLibraryW(besideThisTest(L"VeltisThumb.dll").c_str());
    ASSERT_NE(module_, nullptr) << "VeltisThumb.dll not loadable, error " << GetLastError();
    getClassObject_ = exportOf<GetClassObjectFn>(module_, "DllGetClassObject");
    canUnloadNow_ = exportOf<CanUnloadNowFn>(module_, "DllCanUnloadNow");
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
    ASSERT_EQ(
        getClassObject_(kClsidVeltisThumb, kIidClassFactory, reinterpret_cast<void**>(&factory_)),
        S_OK);
  }
  void TearDown() override {
    // Every test leaves no object and no lock behind.
    if (canUnloadNow_ != nullptr) {
      // Asked before FreeLibrary, since the function lives in the module. S_OK is expected
      // although factory_ is still held, so a leaked provider or an unbalanced LockServer shows up
      // here.
      EXPECT_EQ(canUnloadNow_(), S_OK);
    }
    if (module_ != nullptr) FreeLibrary(module_);
    CoUninitialize();
  }

  // Hands the caller one reference. googletest's ASSERT macros need a function returning void, so
  // a failure here does not stop the test and the result may be null.
  IInitializeWithStream* createProvider() {
    IInitializeWithStream* provider = nullptr;
    EXPECT_EQ(factory_->CreateInstance(nullptr, kIidInitializeWithStream,
                                       reinterpret_cast<void**>(&provider)),
              S_OK);
    return provider;
  }

  HMODULE module_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
  CanUnloadNowFn canUnloadNow_ = nullptr;
  // Not released by the fixture: the tests count on a factory whose references do not keep the
  // server loaded, unlike providers and server locks.
  IClassFactory* factory_ = nullptr;
};

TEST_F(ThumbnailDriver, ClassObjectServesOnlyTheFactoryOfItsClass) {
  EXPECT_EQ(getClassObject_(kClsidVeltisThumb, kIidClassFactory, nullptr), E_POINTER);
  // A non-null starting value: finding null afterwards proves that the failing call wrote it.
  void* out = &out;
  EXPECT_EQ(getClassObject_(kIidStream, kIidClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(getClassObject_(kClsidVeltisThumb, kIidThumbnailProvider, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(getClassObject_(kClsidVeltisThumb, kIidUnknown, &out), S_OK);
  EXPECT_EQ(out, factory_);

  // By now two references have been handed out, so a plain counter would answer 3 and then 2. The
  // expected 2 and 1 fit a factory that does not count its references.
  EXPECT_EQ(factory_->AddRef(), 2u);
  EXPECT_EQ(factory_->Release(), 1u);
  EXPECT_EQ(factory_->QueryInterface(kIidUnknown, nullptr), E_POINTER);
  out = &out;
  EXPECT_EQ(factory_->QueryInterface(kIidStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(factory_->QueryInterface(kIidUnknown, &out), S_OK);
  EXPECT_EQ(out, factory_);
}

TEST_F(ThumbnailDriver, FactoryRefusalsAndServerLock) {
  void* out = &out;
  EXPECT_EQ(factory_->CreateInstance(nullptr, kIidInitializeWithStream, nullptr), E_POINTER);
  EXPECT_EQ(factory_->CreateInstance(reinterpret_cast<IUnknown*>(factory_),
                                     kIidInitializeWithStream, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  out = &out;
  EXPECT_EQ(factory_->CreateInstance(nullptr, kIidStream, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(canUnloadNow_(), S_OK);  // the refused object is gone again

  EXPECT_EQ(factory_->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(factory_->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

// Call sequence on one provider: the result of each call and the reference count it leaves.
TEST_F(ThumbnailDriver, ProviderReferenceCountingThroughBothInterfaces) {
  IInitializeWithStream* primary = createProvider();
  ASSERT_NE(primary, nullptr);
  IThumbnailProvider* second = nullptr;
  IUnknown* unknown = nullptr;
  struct Step {
    const char* name;
    ULONG result;
    ULONG expected;
  };
  // The calls run while this array is initialized: a braced list is evaluated left to right, so
  // second and unknown are set before later rows use them. The count is 1 on creation, 2 after the
  // first query, 3 after AddRef, 4 after the IUnknown query, then 3, 2 and 1 by the releases.
  const Step steps[] = {
      {"QueryInterface thumbnail provider",
       static_cast<ULONG>(
           primary->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&second))),
       S_OK},
      {"AddRef through the second interface", second->AddRef(), 3},
      {"QueryInterface IUnknown through the second",
       static_cast<ULONG>(second->QueryInterface(kIidUnknown, reinterpret_cast<void**>(&unknown))),
       S_OK},
      {"Release the IUnknown", unknown->Release(), 3},
      {"Release through the second", second->Release(), 2},
      {"Release through the primary", primary->Release(), 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.result, s.expected);
  }
  // The two interfaces sit at different addresses within one object, while COM identity requires
  // the IUnknown query to give one fixed pointer, here that of the primary.
  EXPECT_NE(static_cast<void*>(second), static_cast<void*>(primary));
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(primary));
  void* out = &out;
  // primary has given up its own reference, but the one left through second keeps the shared
  // object alive for these calls.
  EXPECT_EQ(primary->QueryInterface(kIidClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(primary->QueryInterface(kIidUnknown, nullptr), E_POINTER);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  EXPECT_EQ(second->Release(), 0u);
}

TEST_F(ThumbnailDriver, InitializeOnceAndThumbnailOnlyAfterIt) {
  IInitializeWithStream* provider = createProvider();
  IThumbnailProvider* thumbnails = nullptr;
  ASSERT_EQ(provider->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&thumbnails)),
            S_OK);
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(&bitmap);
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  // With either pointer null, the other output stays untouched. The call with both pointers comes
  // before Initialize and fails, yet it sets both outputs: a null bitmap and WTSAT_ARGB.
  EXPECT_EQ(thumbnails->GetThumbnail(16, nullptr, &alpha), E_POINTER);
  EXPECT_EQ(thumbnails->GetThumbnail(16, &bitmap, nullptr), E_POINTER);
  EXPECT_EQ(alpha, WTSAT_UNKNOWN);
  EXPECT_EQ(bitmap, reinterpret_cast<HBITMAP>(&bitmap));
  EXPECT_EQ(thumbnails->GetThumbnail(16, &bitmap, &alpha), E_UNEXPECTED);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(alpha, WTSAT_ARGB);

  TestStream good(makeVeltis(makePng(4, 4, Rgba{1, 2, 3, 255})));
  // Method 8 makes this document unreadable for the provider, so if the second Initialize replaced
  // the first stream, the GetThumbnail calls below would fail.
  TestStream bad(makeVeltis(makePng(4, 4, Rgba{1, 2, 3, 255}), {8, -1, -1, "thumbnail.png", {}}));
  EXPECT_EQ(provider->Initialize(nullptr, STGM_READ), E_INVALIDARG);
  EXPECT_EQ(provider->Initialize(&good, STGM_READ), S_OK);
  // One reference of the test's own and one taken by the provider; the refused stream below stays
  // at 1.
  EXPECT_EQ(good.references(), 2);
  EXPECT_EQ(provider->Initialize(&bad, STGM_READ), kAlreadyInitialized);
  EXPECT_EQ(bad.references(), 1);
  // The first stream stays: it is read, and read again from its start by a second call.
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(thumbnails->GetThumbnail(16, &bitmap, &alpha), S_OK);
    EXPECT_NE(bitmap, nullptr);
    DeleteObject(bitmap);
  }
  thumbnails->Release();
  EXPECT_EQ(good.references(), 2);
  provider->Release();
  EXPECT_EQ(good.references(), 1);
}

// Starts with values a successful call replaces. The WTSAT_UNKNOWN start lets DocumentTable see
// that alpha was written even when the call failed.
struct Thumbnail {
  HRESULT result = E_FAIL;
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
};

class ThumbnailFixtures : public ThumbnailDriver {
 protected:
  // Runs the whole life of one provider and returns what GetThumbnail gave. The bitmap outlives
  // the provider and belongs to the caller, who frees it with DeleteObject.
  Thumbnail thumbnailOf(IStream* stream, UINT cx) {
    Thumbnail t;
    IInitializeWithStream* provider = createProvider();
    if (provider == nullptr) return t;
    IThumbnailProvider* thumbnails = nullptr;
    EXPECT_EQ(
        provider->QueryInterface(kIidThumbnailProvider, reinterpret_cast<void**>(&thumbnails)),
        S_OK);
    // Must succeed for broken documents and failing streams too: the content is judged in
    // GetThumbnail.
    EXPECT_EQ(provider->Initialize(stream, STGM_READ), S_OK);
    t.result = thumbnails->GetThumbnail(cx, &t.bitmap, &t.alpha);
    thumbnails->Release();
    EXPECT_EQ(provider->Release(), 0u);
    return t;
  }
  Thumbnail thumbnailOf(const Bytes& document, UINT cx) {
    TestStream stream(document);
    Thumbnail t = thumbnailOf(&stream, cx);
    EXPECT_EQ(stream.references(), 1);
    return t;
  }
};

// GetObjectW fills a whole DIBSECTION only for a bitmap made as a DIB section; a device-dependent
// one returns the smaller BITMAP size and fails the check.
DIBSECTION sectionOf(HBITMAP bitmap) {
  DIBSECTION section = {};
  EXPECT_EQ(GetObjectW(bitmap, sizeof section, &section), static_cast<int>(sizeof section));
  return section;
}

Bytes withSize(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

TEST_F(ThumbnailFixtures, DocumentTable) {
  const Rgba grey{128, 128, 128, 255};
  const Bytes png = makePng(20, 10, grey);
  const Bytes signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // A marker for the table: 1 is a success code (S_FALSE) that no row expects as such, and the
  // loop turns it into a check for a negative result.
  const HRESULT kImagingError = 1;  // any failure of the imaging component
  struct Case {
    const char* name;
    Bytes document;
    UINT cx;
    HRESULT result;
    LONG width, height;
  };
  // Where scaling applies, the longer edge becomes cx: 1000 x 250 at 256 gives 256 * 250 / 1000 =
  // 64, and 4000 x 1 at 100 gives 0, raised to 1. 43 is the 30-byte header plus the 13-byte name,
  // so the truncated document ends halfway through its PNG. The 8-byte entry holds just the
  // signature: it passes the entry reader and fails in the decoder.
  const Case cases[] = {
      {"1000 x 250", makeVeltis(makePng(1000, 250, grey)), 256, S_OK, 256, 64},
      {"250 x 1000", makeVeltis(makePng(250, 1000, grey)), 256, S_OK, 64, 256},
      {"100 x 80 is not scaled up", makeVeltis(makePng(100, 80, grey)), 256, S_OK, 100, 80},
      {"4000 x 1", makeVeltis(makePng(4000, 1, grey)), 100, S_OK, 100, 1},
      {"cx 0 keeps the size", makeVeltis(makePng(300, 200, grey)), 0, S_OK, 300, 200},
      {"extra field", makeVeltis(png, {0, -1, -1, "thumbnail.png", {1, 2, 3}}), 256, S_OK, 20, 10},
      {"8192 wide", makeVeltis(makePng(8192, 1, grey)), 0, S_OK, 8192, 1},
      {"8193 wide", makeVeltis(makePng(8193, 1, grey)), 256, E_FAIL, 0, 0},
      {"8193 high", makeVeltis(makePng(1, 8193, grey)), 256, E_FAIL, 0, 0},
      {"Thumbnail.png", makeVeltis(png, {0, -1, -1, "Thumbnail.png", {}}), 256, E_FAIL, 0, 0},
      {"other first entry", makeVeltis(png, {0, -1, -1, "preview.png", {}}), 256, E_FAIL, 0, 0},
      {"deflated", makeVeltis(png, {8, -1, -1, "thumbnail.png", {}}), 256, E_FAIL, 0, 0},
      {"data descriptor", makeVeltis(png, {0, 0, 0, "thumbnail.png", {}}), 256, E_FAIL, 0, 0},
      {"sizes differ",
       makeVeltis(png, {0, static_cast<std::int64_t>(png.size()) + 1, -1, "thumbnail.png", {}}),
       256, E_FAIL, 0, 0},
      {"entry of 7 bytes", makeVeltis(withSize(signature, 7)), 256, E_FAIL, 0, 0},
      {"entry of 8 bytes", makeVeltis(signature), 256, kImagingError, 0, 0},
      {"entry above 8 MiB", makeVeltis(withSize(png, 8388609)), 256, E_FAIL, 0, 0},
      {"truncated", withSize(makeVeltis(png), 43 + png.size() / 2), 256, E_FAIL, 0, 0},
      {"empty", Bytes{}, 256, E_FAIL, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Thumbnail t = thumbnailOf(c.document, c.cx);
    EXPECT_EQ(t.alpha, WTSAT_ARGB);
    if (c.result == kImagingError) {
      EXPECT_LT(t.result, 0);
    } else {
      EXPECT_EQ(t.result, c.result);
    }
    if (c.result != S_OK) {
      EXPECT_EQ(t.bitmap, nullptr);
      continue;
    }
    ASSERT_NE(t.bitmap, nullptr);
    const DIBSECTION section = sectionOf(t.bitmap);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(section.dsBm.bmWidth, c.width);
    EXPECT_EQ(section.dsBm.bmHeight, c.height);
    EXPECT_EQ(section.dsBmih.biWidth, c.width);
    // Wine reports a positive height for a top-down section: only the magnitude is checked.
    EXPECT_EQ(std::labs(section.dsBmih.biHeight), c.height);
    EXPECT_EQ(section.dsBmih.biBitCount, 32);
    EXPECT_EQ(section.dsBmih.biCompression, static_cast<DWORD>(BI_RGB));
    DeleteObject(t.bitmap);
  }
}

// 100 x 80 fits within 256, so no scaling blends the corner colours. GetPixel counts rows from the
// top whatever the section's layout, so a wrong row order would show as an upside-down picture.
TEST_F(ThumbnailFixtures, RowsAreTopDown) {
  const Thumbnail t =
      thumbnailOf(makeVeltis(makePng(100, 80, Rgba{255, 0, 0, 255}, Rgba{0, 0, 255, 255})), 256);
  ASSERT_EQ(t.result, S_OK);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, t.bitmap);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 99, 79), RGB(0, 0, 255));
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(t.bitmap);
}

// Red 0x20, green 0x40 and blue 0x80 must lie in memory as blue, green, red, alpha. Premultiplying
// by alpha 0xC0 would turn 0x80 into about 0x60, so the exact values prove straight alpha.
TEST_F(ThumbnailFixtures, UniformColourArrivesAsStraightBgra) {
  const Thumbnail t = thumbnailOf(makeVeltis(makePng(16, 12, Rgba{0x20, 0x40, 0x80, 0xC0})), 256);
  ASSERT_EQ(t.result, S_OK);
  const DIBSECTION section = sectionOf(t.bitmap);
  ASSERT_NE(section.dsBm.bmBits, nullptr);
  const auto* pixels = static_cast<const unsigned char*>(section.dsBm.bmBits);
  // 16 pixels of 4 bytes make rows of 64 bytes without padding, so one running index covers the
  // 192 pixels.
  for (int i = 0; i < 16 * 12; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(pixels[4 * i + 0], 0x80);
    ASSERT_EQ(pixels[4 * i + 1], 0x40);
    ASSERT_EQ(pixels[4 * i + 2], 0x20);
    ASSERT_EQ(pixels[4 * i + 3], 0xC0);
  }
  DeleteObject(t.bitmap);
}

// The two-byte extra field makes the reader skip forward as well as read. Missing length
// information is tolerated, because the bounds check is then left out and short reads decide.
TEST_F(ThumbnailFixtures, MisbehavingStreams) {
  const Bytes document =
      makeVeltis(makePng(40, 30, Rgba{9, 9, 9, 255}), {0, -1, -1, "thumbnail.png", {5, 5}});
  struct Case {
    const char* name;
    void (*arrange)(TestStream&);
    HRESULT result;
  };
  const Case cases[] = {
      {"short reads", [](TestStream& s) { s.chunk = 7; }, S_OK},
      {"no length from Stat", [](TestStream& s) { s.failStat = true; }, S_OK},
      {"zero-byte read with S_OK", [](TestStream& s) { s.zeroReadAt = 1; }, E_FAIL},
      {"failing Seek", [](TestStream& s) { s.failSeek = true; }, E_FAIL},
      {"failing Read", [](TestStream& s) { s.failReadAt = 2; }, E_FAIL},
      {"failing Read after short reads",
       [](TestStream& s) {
         // Header and name fit in one read each at this chunk size, so read 5 falls among the
         // reads of the image data, after part of it has arrived.
         s.chunk = 100;
         s.failReadAt = 5;
       },
       E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStream stream(document);
    c.arrange(stream);
    const Thumbnail t = thumbnailOf(&stream, 256);
    EXPECT_EQ(t.result, c.result);
    EXPECT_EQ(t.bitmap != nullptr, c.result == S_OK);
    if (t.bitmap != nullptr) DeleteObject(t.bitmap);
    EXPECT_EQ(stream.references(), 1);
  }
}

TEST_F(ThumbnailFixtures, SystemMemoryStream) {
  const Bytes document = makeVeltis(makePng(64, 32, Rgba{1, 1, 1, 255}));
  IStream* stream = SHCreateMemStream(document.data(), static_cast<UINT>(document.size()));
  ASSERT_NE(stream, nullptr);
  // Leave the position at the end: the provider reads the document from its start anyway.
  LARGE_INTEGER end;
  end.QuadPart = 0;
  ASSERT_GE(stream->Seek(end, STREAM_SEEK_END, nullptr), 0);
  const Thumbnail t = thumbnailOf(stream, 16);
  EXPECT_EQ(t.result, S_OK);
  EXPECT_EQ(sectionOf(t.bitmap).dsBm.bmWidth, 16);
  EXPECT_EQ(sectionOf(t.bitmap).dsBm.bmHeight, 8);
  DeleteObject(t.bitmap);
  EXPECT_EQ(stream->Release(), 0u);
}

}  // namespace
}  // namespace veltis
