// Owned GDI objects: fonts and brushes are deleted when they leave their scope.
#pragma once

#include <utility>

#include <windows.h>

namespace quillmere::app::win32 {

template <typename T> class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(T object) noexcept : object_(object) {}
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    ~GdiObject() { reset(); }

    [[nodiscard]] T get() const noexcept { return object_; }
    void reset(T object = nullptr) noexcept {
        if (object_ != nullptr) {
            ::DeleteObject(object_);
        }
        object_ = object;
    }

private:
    T object_ = nullptr;
};

using Font = GdiObject<HFONT>;
using Brush = GdiObject<HBRUSH>;

// The system's message font ("Segoe UI 9" on current Windows) at `dpi`, optionally bold.
Font message_font(unsigned dpi, bool bold = false);

// 0xRRGGBB as a COLORREF.
constexpr COLORREF rgb(unsigned color) {
    return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
}

} // namespace quillmere::app::win32
