#pragma once
// The Windows half of the document reader and the PNG decoder of the thumbnail provider.

#include <objidl.h>
#include <windows.h>

namespace veltis {

// Reads the stored "thumbnail.png" entry from the start of the document stream (see
// readThumbnailEntry in thumbnail_entry.h). S_OK with a CoTaskMemAlloc block of *size bytes
// that the caller frees with CoTaskMemFree; E_FAIL or E_OUTOFMEMORY with null and 0.
HRESULT readThumbnailEntry(IStream* stream, BYTE** data, ULONG* size);

// Decodes PNG bytes with the imaging component into a 32 bpp top-down BGRA DIB section of the
// target size for edge cx (thumbnailTargetSize). *bitmap is null first and receives the bitmap,
// which the caller owns, only on S_OK. Needs COM initialised on the calling thread.
HRESULT decodeThumbnailPng(const BYTE* data, ULONG size, UINT cx, HBITMAP* bitmap);

}  // namespace veltis
