// The two pieces every use of a COM object here needs: a reference that is released, and COM started on
// the calling thread for as long as the object is used.
#pragma once

#include <windows.h>

#include <objbase.h>

namespace quillmere::platform::win32 {

// Holds one reference to a COM object and releases it.
template <typename T> class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    // Where a call that makes the object puts it.
    T** out() { return &object_; }
    T* operator->() const { return object_; }
    [[nodiscard]] T* get() const { return object_; }
    [[nodiscard]] bool empty() const { return object_ == nullptr; }

private:
    T* object_ = nullptr;
};

// COM on this thread in the given model (COINIT_* flags) while it lives. A thread that already has COM in
// another model keeps it: the calls made here work in either, and it is not ended here.
class ComApartment {
public:
    explicit ComApartment(DWORD model) : started_(SUCCEEDED(::CoInitializeEx(nullptr, model))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (started_) {
            ::CoUninitialize();
        }
    }

private:
    bool started_;
};

} // namespace quillmere::platform::win32
