#include "app/win32/gdi.hpp"

namespace quillmere::app::win32 {

Font message_font(unsigned dpi, bool bold) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW face{};
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) != 0) {
        face = metrics.lfMessageFont;
    } else {
        ::lstrcpynW(face.lfFaceName, L"Segoe UI", LF_FACESIZE);
    }
    // 9 points at this display's dpi, whatever dpi the system metrics were given for.
    face.lfHeight = -::MulDiv(9, static_cast<int>(dpi), 72);
    face.lfWidth = 0;
    face.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    face.lfQuality = CLEARTYPE_QUALITY;
    return Font(::CreateFontIndirectW(&face));
}

} // namespace quillmere::app::win32
