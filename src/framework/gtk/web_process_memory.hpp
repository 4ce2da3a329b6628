// What keeps the web view's processes and the program's own heap small: how the web process paints,
// and giving freed native heap back once the first page has settled.
#pragma once
#include <webkit2/webkit2.h>

namespace velmar::fw::gui {

// The web process paints the page on the CPU into one buffer instead of compositing layers through
// GL (under a software GL driver the compositor's contexts, shaders and caches were a third of the
// web process's own memory). Everything the interface shows draws the same without layers, except
// a backdrop filter: pages blur what a layer covers with a filter on the covered content instead.
// Without layers every frame repaints what changed, blurred shadows included: small shadows are
// drawn without blur (the style sheet's --shadow-sm).
void paint_without_compositing(WebKitSettings* settings);

// Hands the allocator's free pages back to the system (glibc keeps freed memory of every thread's
// arena mapped): start-up decompresses every page file it serves and builds the context, most of
// which is garbage once the first page is shown.
void release_free_heap();

}  // namespace velmar::fw::gui
