/*
 * Implements the test IStream over a byte vector. Read and Seek share position_, while the public
 * switches make chosen calls fail or return too little. References are counted for the test to
 * inspect, but reaching zero frees nothing.
 */
#include "thumbnail/test/test_stream.h"

#include <cstring>
#include <utility>

namespace veltis::testing {
namespace {

constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidSequentialStream = {
    0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
constexpr IID kIidStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

TestStream::TestStream(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

STDMETHODIMP TestStream::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // IStream derives from ISequentialStream and IUnknown, so one pointer serves all three ids.
  if (!same(riid, kIidUnknown) && !same(riid, kIidSequentialStream) && !same(riid, kIidStream)) {
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IStream*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) TestStream::AddRef() { return static_cast<ULONG>(++refs_); }
STDMETHODIMP_(ULONG) TestStream::Release() { return static_cast<ULONG>(--refs_); }

STDMETHODIMP TestStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  // Zero-based index of this call; failed and empty reads count as well.
  const int index = reads++;
  if (pcbRead != nullptr) *pcbRead = 0;
  if (index == failReadAt) return STG_E_READFAULT;
  if (index == zeroReadAt) return S_OK;
  // Seek may leave the position past the end, where the unsigned subtraction would wrap round to a
  // huge count.
  const ULONGLONG left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  ULONG count = cb < chunk ? cb : chunk;
  if (count > left) count = static_cast<ULONG>(left);
  if (count != 0) std::memcpy(pv, bytes_.data() + position_, count);
  position_ += count;
  if (pcbRead != nullptr) *pcbRead = count;
  // Any short read gives S_FALSE: with chunk = 3, a request for 8 bytes delivers 3 at most.
  return count < cb ? S_FALSE : S_OK;
}

STDMETHODIMP TestStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  if (failSeek) return STG_E_SEEKERROR;
  LONGLONG base = 0;
  if (origin == STREAM_SEEK_CUR) base = static_cast<LONGLONG>(position_);
  if (origin == STREAM_SEEK_END) base = static_cast<LONGLONG>(bytes_.size());
  const LONGLONG target = base + move.QuadPart;
  // A target before the start is refused and the position stays as it was.
  if (target < 0) return STG_E_INVALIDFUNCTION;
  position_ = static_cast<ULONGLONG>(target);
  if (position != nullptr) position->QuadPart = position_;
  return S_OK;
}

STDMETHODIMP TestStream::Stat(STATSTG* stat, DWORD) {
  if (failStat) return E_NOTIMPL;
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = bytes_.size();
  return S_OK;
}

}  // namespace veltis::testing
