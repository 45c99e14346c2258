#pragma once
// A hand-written IStream over bytes in memory that counts its references and can misbehave:
// short reads, a zero-byte read with S_OK, a failing Seek, Read or Stat.

#include <objidl.h>
#include <windows.h>

#include <vector>

namespace veltis::testing {

// Destroyed by its owner on the stack, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TestStream final : public IStream {
 public:
  explicit TestStream(std::vector<unsigned char> bytes);
  TestStream(const TestStream&) = delete;
  TestStream& operator=(const TestStream&) = delete;

  ULONG chunk = 0xFFFFFFFFu;  // most bytes per Read
  int zeroReadAt = -1;        // index of the Read that returns 0 bytes with S_OK
  int failReadAt = -1;        // index of the Read that fails
  bool failSeek = false;
  bool failStat = false;
  int reads = 0;
  LONG references() const { return refs_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override;
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<unsigned char> bytes_;
  ULONGLONG position_ = 0;
  LONG refs_ = 1;  // the test's own reference; the object lives on the test's stack
};
#pragma GCC diagnostic pop

}  // namespace veltis::testing
