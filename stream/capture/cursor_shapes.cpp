#include "stream/capture/cursor_shapes.h"

namespace marlune {

namespace {

struct Row {
    const char* css;
    std::string_view names[6];
};

// The system cursors the viewer mirrors, each with the names cursor themes
// give it; the first matching row wins.
const Row kRows[] = {
    {"text", {"xterm", "text", "ibeam"}},
    {"pointer", {"hand2", "hand1", "hand", "pointer", "pointing_hand"}},
    {"ew-resize", {"sb_h_double_arrow", "h_double_arrow", "ew-resize", "col-resize", "size_hor"}},
    {"ns-resize", {"sb_v_double_arrow", "v_double_arrow", "ns-resize", "row-resize", "size_ver"}},
    {"nwse-resize",
     {"bd_double_arrow", "nwse-resize", "size_fdiag", "top_left_corner", "bottom_right_corner"}},
    {"nesw-resize",
     {"fd_double_arrow", "nesw-resize", "size_bdiag", "top_right_corner", "bottom_left_corner"}},
    {"move", {"fleur", "move", "all-scroll", "size_all"}},
    {"wait", {"watch", "wait"}},
    {"progress", {"left_ptr_watch", "progress", "half-busy"}},
    {"crosshair", {"crosshair", "cross", "tcross"}},
    {"not-allowed", {"not-allowed", "crossed_circle", "forbidden", "circle", "no-drop"}},
    {"default", {"left_ptr", "default", "arrow", "top_left_arrow"}},
};

}  // namespace

const char* CssCursorName(std::string_view name) {
    if (name.empty())
        return "default";
    for (const Row& row : kRows) {
        for (std::string_view n : row.names) {
            if (!n.empty() && n == name)
                return row.css;
        }
    }
    return "default";
}

}  // namespace marlune
