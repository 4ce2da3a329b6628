// What keeps the web view's processes and the program's own heap small: the painting mode the web
// process is started with, and giving freed heap back once the first page has settled.
#pragma once

namespace velmar::fw::gui {

// Call first thing in the process, before GTK, WebKit or any other thread starts: it sets the
// environment the web process inherits.
//
// WebKit paints page tiles with Skia on GPU painting threads by default, each holding a GL context
// with its own texture, glyph and path caches (about 60 MiB under a software GL driver, 90 MiB with a
// collection shown). Skia's CPU raster paints the same pixels into tiles that are composited on the
// GPU as before (blur behind overlays, transitions and layers are unchanged), without those caches.
// A value the user set in the environment is kept.
void prefer_cpu_painting();

// Hands the allocator's free pages back to the system (glibc keeps freed memory of every thread's
// arena mapped): start-up decompresses every page file it serves and builds the context, most of
// which is garbage once the first page is shown.
void release_free_heap();

}  // namespace velmar::fw::gui
