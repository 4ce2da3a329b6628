/*
 * Opens the four FFmpeg libraries on the first call and fills one table of function pointers from
 * them, which every later call returns.
 */
#include "wrappers/ffmpeg/ffmpeg_functions.hpp"

extern "C" {
#include <libavutil/macros.h>
}

#include "wrappers/shared_library/shared_library.hpp"

namespace velmar::ffmpeg {

namespace {
// The sonames of the major versions the headers describe: the ABI this code was built against.
#define VELMAR_FFMPEG_SONAME(library, MAJOR) "lib" #library ".so." AV_STRINGIFY(MAJOR)

struct Libraries {
  wrappers::SharedLibrary avutil{VELMAR_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR)};
  wrappers::SharedLibrary avcodec{VELMAR_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR)};
  wrappers::SharedLibrary avformat{VELMAR_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR)};
  wrappers::SharedLibrary swresample{VELMAR_FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR)};
};
}  // namespace

const FfmpegFunctions& av() {
  // Must come before the table, whose initialisers look their symbols up in it. If either one
  // throws, that static stays uninitialised and the next call tries again.
  static const Libraries libraries;
  static const FfmpegFunctions functions{
#define VELMAR_FFMPEG_LOAD(library, name) libraries.library.function<decltype(&::name)>(#name),
      VELMAR_FFMPEG_FUNCTIONS(VELMAR_FFMPEG_LOAD)
#undef VELMAR_FFMPEG_LOAD
  };
  return functions;
}

}  // namespace velmar::ffmpeg
