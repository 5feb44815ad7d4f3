// Pictures decoded by the Windows Imaging Component, from memory: nothing is written to show them.
#include "platform/images.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include "platform/win32/com.hpp"

namespace quillmere::platform {

namespace {

// Matches the 32bppPBGRA format requested below: blue, green, red and premultiplied alpha, one
// byte each.
constexpr unsigned BYTES_PER_PIXEL = 4;

// The size that fits `max_width` by `max_height` with the picture's shape, never larger than it is.
std::pair<UINT, UINT> fitted(UINT width, UINT height, unsigned max_width, unsigned max_height) {
    if (width <= max_width && height <= max_height) {
        return {width, height};
    }
    // The tighter side decides: 4000 by 2000 into 1000 by 1000 gives min(0.25, 0.5), so 1000 by
    // 500.
    const double scale =
        std::min(static_cast<double>(max_width) / width, static_cast<double>(max_height) / height);
    // A very flat picture could round down to nothing: 10000 by 2 into 100 by 100 scales the
    // height to 0.02, which is raised to 1.
    return {std::max<UINT>(1, static_cast<UINT>(width * scale)),
            std::max<UINT>(1, static_cast<UINT>(height * scale))};
}

} // namespace

// Chains stream, decoder, first frame, scaler and converter, then pulls the pixels through them
// all. `problem` starts with the general text, is made more exact if the factory is missing, and
// is cleared only on success.
std::optional<DecodedImage> decode_image(std::span<const std::byte> encoded, unsigned max_width,
                                         unsigned max_height, std::string& problem) {
    problem = "the picture could not be decoded";
    // The memory stream takes its size as a DWORD, so a larger input is refused before the cast
    // could cut it short. A zero limit leaves no size to fit.
    if (encoded.empty() || encoded.size() > std::numeric_limits<DWORD>::max() || max_width == 0 ||
        max_height == 0) {
        return std::nullopt;
    }
    // Declared before the interface holders and so destroyed after them; interfaces have to be
    // released while COM is still open on the thread.
    const win32::ComApartment com(COINIT_MULTITHREADED);
    win32::ComRef<IWICImagingFactory> factory;
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())))) {
        problem = "Windows offers no picture decoder here";
        return std::nullopt;
    }
    win32::ComRef<IWICStream> stream;
    win32::ComRef<IWICBitmapDecoder> decoder;
    win32::ComRef<IWICBitmapFrameDecode> frame;
    // The decoder reads the bytes in place; WIC takes a writable pointer but does not write through it.
    auto* bytes = reinterpret_cast<BYTE*>(const_cast<std::byte*>(encoded.data()));
    // Each step uses what the one before it produced, and the chain stops at the first failure.
    // The stream does not copy the input, so `encoded` must stay alive throughout. Only frame 0 is
    // taken, so an animation shows its first picture.
    if (FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(bytes, static_cast<DWORD>(encoded.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out()))) {
        return std::nullopt;
    }
    UINT width = 0;
    UINT height = 0;
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0) {
        return std::nullopt;
    }
    const auto [shown_width, shown_height] = fitted(width, height, max_width, max_height);
    win32::ComRef<IWICBitmapScaler> scaler;
    win32::ComRef<IWICFormatConverter> converter;
    if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(scaler->Initialize(frame.get(), shown_width, shown_height, WICBitmapInterpolationModeFant)) ||
        FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    DecodedImage image{.width = shown_width, .height = shown_height, .pixels = {}};
    // Rows follow each other without padding: 800 by 600 gives a stride of 3200 and 1,920,000
    // bytes.
    const UINT stride = shown_width * BYTES_PER_PIXEL;
    image.pixels.resize(static_cast<std::size_t>(stride) * shown_height);
    // The null rectangle asks for the whole picture; scaling and conversion happen as the pixels
    // are copied.
    if (FAILED(converter->CopyPixels(nullptr, stride, static_cast<UINT>(image.pixels.size()),
                                     reinterpret_cast<BYTE*>(image.pixels.data())))) {
        return std::nullopt;
    }
    problem.clear();
    return image;
}

} // namespace quillmere::platform
