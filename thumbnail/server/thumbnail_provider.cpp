/*
 * Implements the in-process COM server. DllGetClassObject hands out the static factory, the
 * factory creates VeltisThumb objects, and such an object takes a stream in Initialize and makes a
 * bitmap from it in GetThumbnail, in that order. Two module-wide counters, one of live objects and
 * one of server locks, are changed by interlocked operations and decide in DllCanUnloadNow whether
 * the library may go.
 */
#include "thumbnail/server/thumbnail_provider.h"

#include <objbase.h>
#include <propsys.h>
#include <thumbcache.h>

#include <new>

#include "thumbnail/server/thumbnail_decoder.h"
#include "thumbnail/server/thumbnail_guids.h"

namespace veltis {
namespace {

HINSTANCE moduleInstance = nullptr;
// Raised in Factory::CreateInstance and lowered in the VeltisThumb destructor; the two must stay
// paired or the library unloads too early or never.
LONG objectCount = 0;
LONG lockCount = 0;

const HRESULT kAlreadyInitialized = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);

// COM objects are destroyed by their own Release, never through an interface pointer, so the
// interfaces rightly have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The provider: IInitializeWithStream first (the primary interface), IThumbnailProvider second;
// the second's IUnknown entries reach the same three methods through the adjusted pointer.
class VeltisThumb final : public IInitializeWithStream, public IThumbnailProvider {
 public:
  VeltisThumb() = default;
  VeltisThumb(const VeltisThumb&) = delete;
  VeltisThumb& operator=(const VeltisThumb&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // IUnknown must give the same pointer on every query, since COM compares it to tell objects
    // apart. With two bases the cast has to name one of them, here the primary interface.
    if (sameGuid(riid, kIidUnknown) || sameGuid(riid, kIidInitializeWithStream)) {
      *ppv = static_cast<IInitializeWithStream*>(this);
    } else if (sameGuid(riid, kIidThumbnailProvider)) {
      *ppv = static_cast<IThumbnailProvider*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }

  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
  }

  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because refCount_ must not be read once the object has deleted
    // itself.
    const LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  STDMETHODIMP Initialize(IStream* stream, DWORD) override {
    if (stream == nullptr) return E_INVALIDARG;
    // A second stream is refused; storing it would lose the reference held on the first.
    if (stream_ != nullptr) return kAlreadyInitialized;
    stream_ = stream;
    // Keeps the stream alive until the destructor releases it, as GetThumbnail reads it after this
    // call has returned.
    stream_->AddRef();
    return S_OK;
  }

  STDMETHODIMP GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override {
    if (phbmp == nullptr || pdwAlpha == nullptr) return E_POINTER;
    *phbmp = nullptr;
    *pdwAlpha = WTSAT_ARGB;
    if (stream_ == nullptr) return E_UNEXPECTED;
    BYTE* data = nullptr;
    ULONG size = 0;
    HRESULT hr = readThumbnailEntry(stream_, &data, &size);
    if (hr >= 0) hr = decodeThumbnailPng(data, size, cx, phbmp);
    // The PNG block is freed whether or not decoding worked; the bitmap does not depend on it.
    if (data != nullptr) CoTaskMemFree(data);
    return hr;
  }

 private:
  // Only Release destroys the object.
  ~VeltisThumb() {
    if (stream_ != nullptr) stream_->Release();
    InterlockedDecrement(&objectCount);
  }

  // Starts at 1, the creator's own reference, which CreateInstance gives up after its query.
  LONG refCount_ = 1;
  IStream* stream_ = nullptr;
};

// The static class factory: never freed, so its counts are constant.
class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (sameGuid(riid, kIidUnknown) || sameGuid(riid, kIidClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Constant values, so callers may pair these calls as usual without changing anything;
  // QueryInterface can therefore skip AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) VeltisThumb();
    if (object == nullptr) return E_OUTOFMEMORY;
    // Must come before the Release below. If the query fails, that Release destroys the object and
    // its destructor lowers the counter, so the count goes 0, 1, 0.
    InterlockedIncrement(&objectCount);
    const HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the creation reference. After a successful query the count goes from 2 to 1 and the
    // caller owns the object; after a failed one it goes from 1 to 0 and the object is gone.
    object->Release();
    return hr;
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&lockCount);
    } else {
      InterlockedDecrement(&lockCount);
    }
    return S_OK;
  }
};

#pragma GCC diagnostic pop

Factory factory;

}  // namespace

HINSTANCE thumbnailModule() { return moduleInstance; }
void setThumbnailModule(HINSTANCE module) { moduleInstance = module; }
LONG thumbnailObjectCount() { return objectCount; }
LONG thumbnailLockCount() { return lockCount; }

}  // namespace veltis

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // This is the one class served here, and *ppv is already null for the refusals.
  if (!veltis::sameGuid(rclsid, veltis::kClsidVeltisThumb)) return CLASS_E_CLASSNOTAVAILABLE;
  if (veltis::sameGuid(riid, veltis::kIidUnknown) ||
      veltis::sameGuid(riid, veltis::kIidClassFactory)) {
    *ppv = static_cast<IClassFactory*>(&veltis::factory);
    return S_OK;
  }
  return E_NOINTERFACE;
}

STDAPI DllCanUnloadNow() {
  // One live object or one outstanding lock is enough for S_FALSE, which keeps the library loaded.
  return veltis::objectCount != 0 || veltis::lockCount != 0 ? S_FALSE : S_OK;
}
