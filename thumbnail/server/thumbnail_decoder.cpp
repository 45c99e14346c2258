/*
 * Turns a document stream into a thumbnail bitmap in two steps. readThumbnailEntry wraps the
 * IStream in a ThumbnailSource and returns the stored PNG as a task-memory block;
 * decodeThumbnailPng decodes that block, scales it if needed and copies the pixels into a DIB
 * section. In the decoder each step runs only while hr is still a success, so a single block at
 * the end releases whatever was created.
 */
#include "thumbnail/server/thumbnail_decoder.h"

#include <shlwapi.h>
#include <wincodec.h>

#include <cstdint>

#include "thumbnail/server/thumbnail_guids.h"
#include "thumbnail/thumbnail_entry.h"

namespace veltis {
namespace {

IStream* streamOf(void* context) { return static_cast<IStream*>(context); }

// The source borrows the stream without AddRef, so it must not be used after the caller's
// reference is gone.
ThumbnailSource sourceOf(IStream* stream) {
  ThumbnailSource source;
  source.context = stream;
  source.read = [](void* context, unsigned char* dst, std::uint32_t n, std::uint32_t* got) {
    // Starts at 0 so that a failing Read which leaves it alone reports no bytes.
    ULONG count = 0;
    const HRESULT hr = streamOf(context)->Read(dst, n, &count);
    *got = count;
    // S_FALSE, a stream's usual answer to a short read, also passes as success; only the count
    // tells how much arrived.
    return hr >= 0;
  };
  source.seekToStart = [](void* context) {
    LARGE_INTEGER origin;
    origin.QuadPart = 0;
    return streamOf(context)->Seek(origin, STREAM_SEEK_SET, nullptr) >= 0;
  };
  source.skip = [](void* context, std::uint32_t n) {
    LARGE_INTEGER move;
    move.QuadPart = n;
    return streamOf(context)->Seek(move, STREAM_SEEK_CUR, nullptr) >= 0;
  };
  source.length = [](void* context, std::uint64_t* bytes) {
    STATSTG stat = {};
    if (streamOf(context)->Stat(&stat, STATFLAG_NONAME) < 0) return false;
    // A stream may hand out its name although none was asked for.
    if (stat.pwcsName != nullptr) CoTaskMemFree(stat.pwcsName);
    *bytes = stat.cbSize.QuadPart;
    return true;
  };
  source.allocate = [](std::size_t bytes) { return CoTaskMemAlloc(bytes); };
  source.release = [](void* block) { CoTaskMemFree(block); };
  return source;
}

// Takes the pointer by reference to null it after the release, and accepts null for steps that
// were never reached.
template <typename T>
void releaseInterface(T*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

}  // namespace

HRESULT readThumbnailEntry(IStream* stream, BYTE** data, ULONG* size) {
  *data = nullptr;
  *size = 0;
  // Not a recursion: the single ThumbnailSource argument selects the overload from
  // thumbnail_entry.h.
  const ThumbnailEntry entry = readThumbnailEntry(sourceOf(stream));
  switch (entry.status) {
    case ThumbnailEntryStatus::ok:
      *data = entry.data;
      *size = entry.size;
      return S_OK;
    case ThumbnailEntryStatus::outOfMemory:
      return E_OUTOFMEMORY;
    case ThumbnailEntryStatus::failed:
      break;
  }
  return E_FAIL;
}

HRESULT decodeThumbnailPng(const BYTE* data, ULONG size, UINT cx, HBITMAP* bitmap) {
  *bitmap = nullptr;
  IWICImagingFactory* factory = nullptr;
  IStream* memory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapScaler* scaler = nullptr;
  IWICFormatConverter* converter = nullptr;

  HRESULT hr = CoCreateInstance(kClsidWicImagingFactory2, nullptr, CLSCTX_INPROC_SERVER,
                                kIidWicImagingFactory, reinterpret_cast<void**>(&factory));
  if (hr >= 0) {
    // Reports failure by a null pointer instead of an HRESULT, so an error code has to be set by
    // hand.
    memory = SHCreateMemStream(data, size);
    if (memory == nullptr) hr = E_OUTOFMEMORY;
  }
  if (hr >= 0) {
    hr = factory->CreateDecoderFromStream(memory, &kGuidContainerFormatPng,
                                          WICDecodeMetadataCacheOnDemand, &decoder);
  }
  if (hr >= 0) hr = decoder->GetFrame(0, &frame);
  UINT width = 0;
  UINT height = 0;
  if (hr >= 0) hr = frame->GetSize(&width, &height);
  // Checked before the scaler and the bitmap exist, so a refused size costs no pixel memory.
  if (hr >= 0 && !thumbnailImageSizeAccepted(width, height)) hr = E_FAIL;
  ThumbnailSize target;
  // A borrowed pointer to the last stage so far, frame or scaler. It holds no reference of its own
  // and must not be released below.
  IWICBitmapSource* source = frame;
  if (hr >= 0) {
    target = thumbnailTargetSize(width, height, cx);
    // An image already at the target size goes to the converter directly. If creating the scaler
    // fails, source becomes null, but hr then skips the converter.
    if (target.width != width || target.height != height) {
      hr = factory->CreateBitmapScaler(&scaler);
      if (hr >= 0) {
        hr = scaler->Initialize(frame, target.width, target.height, WICBitmapInterpolationModeFant);
      }
      source = scaler;
    }
  }
  if (hr >= 0) hr = factory->CreateFormatConverter(&converter);
  if (hr >= 0) {
    hr = converter->Initialize(source, kGuidPixelFormat32bppBgra, WICBitmapDitherTypeNone, nullptr,
                               0.0, WICBitmapPaletteTypeCustom);
  }
  if (hr >= 0) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(target.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(target.height);  // rows top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    if (made == nullptr) {
      hr = E_OUTOFMEMORY;
    } else {
      // At most 8192 x 8192 x 4 bytes, well inside 32 bits.
      const UINT stride = 4 * target.width;
      // Rows of 4-byte pixels need no padding in a DIB, so the stride matches the bitmap's own
      // layout: a width of 256 gives 1024 bytes per row.
      hr = converter->CopyPixels(nullptr, stride, stride * target.height,
                                 static_cast<BYTE*>(pixels));
      // The caller gets the bitmap only once its pixels are complete; otherwise it is deleted here
      // and *bitmap stays null.
      if (hr >= 0) {
        *bitmap = made;
      } else {
        DeleteObject(made);
      }
    }
  }
  releaseInterface(converter);
  releaseInterface(scaler);
  releaseInterface(frame);
  releaseInterface(decoder);
  releaseInterface(memory);
  releaseInterface(factory);
  // Folds other success codes into S_OK, so a caller can rely on S_OK meaning that a bitmap was
  // delivered.
  return hr >= 0 ? S_OK : hr;
}

}  // namespace veltis
