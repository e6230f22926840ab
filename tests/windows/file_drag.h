/*
 * Builds a file drag as another program would start one, for handing to OLE's drag loop. FileData
 * keeps the paths as one DROPFILES block and gives each GetData for CF_HDROP a fresh global copy.
 * Source lets the loop run three rounds and then returns the ending it was given. Neither object
 * frees itself on Release, so both must outlive the drag.
 */
#pragma once
// A drag of files as another program starts one, for OLE's own drag loop (DoDragDrop): the data
// as Explorer offers it and a source that drops or cancels after a few rounds.
#include <windows.h>
#include <ole2.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace parvela::test {

// A drag of file paths (CF_HDROP), as Explorer offers one.
class FileData final : public IDataObject {
 public:
  // The list is each path followed by a NUL, then one more NUL. For example, {L"a", L"bc"} gives
  // a, NUL, b, c, NUL, NUL, which is six wide characters after the header.
  explicit FileData(const std::vector<std::wstring>& paths) {
    std::wstring list;
    for (const auto& p : paths) list += p + L'\0';
    list += L'\0';
    bytes_.resize(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto* header = reinterpret_cast<DROPFILES*>(bytes_.data());
    // pFiles is the offset of the list from the start of the block, and fWide marks the names as
    // wide. The remaining header fields stay zero because vector resize value-initializes.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(bytes_.data() + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *out = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // lives on the stack
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    // Each call hands out a new movable copy. With pUnkForRelease null, the caller releases it.
    HGLOBAL global = GlobalAlloc(GMEM_MOVEABLE, bytes_.size());
    std::memcpy(GlobalLock(global), bytes_.data(), bytes_.size());
    GlobalUnlock(global);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = global;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    // Only CF_HDROP in a medium set that includes global memory is accepted; a null format is
    // refused.
    return format && format->cfFormat == CF_HDROP && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // Only the one readable format is listed; enumerating settable formats is not offered.
    return direction == DATADIR_GET ? SHCreateStdEnumFmtEtc(1, &format, out) : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  std::vector<std::uint8_t> bytes_;
  // Starts at 1 for the reference held by whoever created the object.
  ULONG references_ = 1;
};

// Holds the drag for a few rounds of OLE's loop, then drops or cancels it.
class Source final : public IDropSource {
 public:
  explicit Source(HRESULT ending) : ending_(ending) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDropSource) {
      *out = static_cast<IDropSource*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Constant counts: nothing is tracked and nothing is freed.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
    // The first three calls continue the drag. The fourth and every later call return ending_, for
    // example DRAGDROP_S_DROP or DRAGDROP_S_CANCEL.
    return ++rounds_ < 4 ? S_OK : ending_;
  }
  // OLE draws its default cursors.
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

 private:
  HRESULT ending_;
  int rounds_ = 0;
};

}  // namespace parvela::test
