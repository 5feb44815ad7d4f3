// The identifiers of the window's controls; the window tests find the controls by them.
#pragma once

namespace quillmere::app::win32 {

inline constexpr wchar_t WINDOW_CLASS[] = L"QuillmereMainWindow";

enum ControlId : int {
    ID_DRIVE_PICKER = 1001,
    ID_REFRESH = 1002,
    ID_SCAN = 1003,
    ID_CANCEL = 1004,
    ID_PROGRESS = 1005,
    ID_STATUS = 1006,
    ID_INFO_FRAME = 1007,
    ID_INFO_LABEL = 1008,
    ID_INFO_TEXT = 1009,
    ID_TABS = 1010,
    ID_FILTER_LABEL = 1101,
    ID_FILTER = 1102,
    ID_SHOW_LABEL = 1103,
    ID_SHOW_INTACT = 1104, // one per status word, in the order of STATUS_WORDS
    ID_SHOW_PARTLY = 1105,
    ID_SHOW_OVERWRITTEN = 1106,
    ID_SHOW_UNKNOWN = 1107,
    ID_COUNT = 1108,
    ID_SCAN_LIST = 1109,
    ID_RECOVER_SELECTED = 1110,
    ID_READ_ONLY_NOTE = 1111,
    ID_RECOVER_PAGE = 1201,
    ID_SHRED_PAGE = 1301,
};

// The timer that drains the job queue.
inline constexpr unsigned POLL_TIMER = 1;

} // namespace quillmere::app::win32
