// Owners of COM pointers, BSTRs, kernel handles, mapped views, global memory blocks,
// registry keys and file searches: each releases what it holds when it goes out of scope,
// so that early returns cannot leak.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace zqcom {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // takes over a reference
  ComPtr(const ComPtr& other) : p_(other.p_) { if (p_) p_->AddRef(); }
  ComPtr(ComPtr&& other) noexcept : p_(other.Detach()) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and gives the slot to fill.
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR s) : s_(s) {}  // takes over the string
  explicit Bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : s_(other.Detach()) {}
  ~Bstr() { SysFreeString(s_); }

  BSTR Get() const { return s_; }
  BSTR* Put() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  BSTR Detach() {
    BSTR s = s_;
    s_ = nullptr;
    return s;
  }
  UINT Length() const { return SysStringLen(s_); }

 private:
  BSTR s_ = nullptr;
};

// A handle closed with CloseHandle; null and INVALID_HANDLE_VALUE both count as none.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~UniqueHandle() { Reset(); }

  HANDLE Get() const { return h_; }
  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HANDLE h = nullptr) {
    if (Valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A view of a file mapping, unmapped with UnmapViewOfFile.
class MappedView {
 public:
  MappedView() = default;
  explicit MappedView(void* view) : view_(view) {}
  MappedView(const MappedView&) = delete;
  MappedView& operator=(const MappedView&) = delete;
  MappedView(MappedView&& other) noexcept : view_(other.view_) { other.view_ = nullptr; }
  MappedView& operator=(MappedView&& other) noexcept {
    std::swap(view_, other.view_);
    return *this;
  }
  ~MappedView() { Unmap(); }

  void* Get() const { return view_; }
  template <class T>
  T* As() const { return static_cast<T*>(view_); }
  bool Valid() const { return view_ != nullptr; }
  // False when there was no view or the system refused to unmap it.
  bool Unmap() {
    const bool unmapped = view_ && UnmapViewOfFile(view_);
    view_ = nullptr;
    return unmapped;
  }

 private:
  void* view_ = nullptr;
};

// A global memory block, freed with GlobalFree.
class GlobalBlock {
 public:
  GlobalBlock() = default;
  GlobalBlock(UINT flags, SIZE_T size) : block_(GlobalAlloc(flags, size)) {}
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  GlobalBlock(GlobalBlock&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  GlobalBlock& operator=(GlobalBlock&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~GlobalBlock() { Reset(); }

  HGLOBAL Get() const { return block_; }
  explicit operator bool() const { return block_ != nullptr; }
  void Reset() {
    if (block_) GlobalFree(block_);
    block_ = nullptr;
  }

 private:
  HGLOBAL block_ = nullptr;
};

// The bytes of a global memory block, locked for as long as the object lives.
class GlobalLocked {
 public:
  explicit GlobalLocked(HGLOBAL block)
      : block_(block), bytes_(block ? static_cast<unsigned char*>(GlobalLock(block)) : nullptr) {}
  GlobalLocked(const GlobalLocked&) = delete;
  GlobalLocked& operator=(const GlobalLocked&) = delete;
  ~GlobalLocked() {
    if (bytes_) GlobalUnlock(block_);
  }
  unsigned char* Bytes() const { return bytes_; }

 private:
  HGLOBAL block_;
  unsigned char* bytes_;
};

// An open registry key, closed with RegCloseKey; null and INVALID_HANDLE_VALUE (what the
// device setup calls return on failure) both count as none.
class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY key) : key_(key) {}
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { Close(); }

  HKEY Get() const { return key_; }
  bool Valid() const { return key_ != nullptr && key_ != INVALID_HANDLE_VALUE; }
  // For out-parameters: closes what is held and gives the slot to fill.
  HKEY* Put() {
    Close();
    return &key_;
  }
  // RegCloseKey's result; ERROR_INVALID_HANDLE when no key was open.
  LONG Close() {
    const LONG rc = Valid() ? RegCloseKey(key_) : LONG(ERROR_INVALID_HANDLE);
    key_ = nullptr;
    return rc;
  }

 private:
  HKEY key_ = nullptr;
};

// A file search begun with FindFirstFile, ended with FindClose.
class FindHandle {
 public:
  explicit FindHandle(HANDLE search) : search_(search) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (Valid()) FindClose(search_);
  }

  HANDLE Get() const { return search_; }
  bool Valid() const { return search_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE search_;
};

// Clears a VARIANT when it goes out of scope.
class VariantHolder {
 public:
  VariantHolder() { VariantInit(&v_); }
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
  ~VariantHolder() { VariantClear(&v_); }
  VARIANT* Get() { return &v_; }
  VARIANT* operator->() { return &v_; }

 private:
  VARIANT v_;
};

}  // namespace zqcom
