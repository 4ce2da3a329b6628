/*
 * Builds the value that tells the framework who the program is. build_app_context fills a fresh
 * fw::AppContext from the header's constants, fixed plugin settings and a drawn icon, then returns
 * it by value. It keeps no state between calls, and a failure leaves it as an exception for the
 * start-up code to report.
 */
#include "lib/app_context.hpp"

#include <boost/url/parse.hpp>
#include <cmath>
#include <stdexcept>

namespace velmar {

namespace {

// The default window icon: a record disc in the program's accent colour, drawn once.
std::vector<std::uint8_t> draw_icon(int size) {
  // Four bytes per pixel, all zero at first, so the pixels skipped below stay fully transparent.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
  // For an even size the centre falls between two pixels: size 64 gives 31.5, equally far from
  // columns 0 and 63. The size must be above 1, because c is also the divisor below.
  const double c = (size - 1) / 2.0;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      double r = std::hypot(x - c, y - c) / c;
      auto* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
      if (r > 1.0) continue;
      // A groove is a band one fortieth of the radius wide, repeated every eighth: r = 0.38 gives
      // 15 and is a groove, r = 0.40 gives 16 and is not. The hole lies inside the label's range,
      // so it has to be skipped before a colour is chosen.
      bool label = r < 0.36, hole = r < 0.07, groove = !label && static_cast<int>(r * 40) % 5 == 0;
      if (hole) continue;
      p[0] = label ? 0xE8 : groove ? 0x3A : 0x1C;
      p[1] = label ? 0x5D : groove ? 0x3A : 0x1C;
      p[2] = label ? 0x3F : groove ? 0x44 : 0x24;
      p[3] = 0xFF;
    }
  return px;
}

}  // namespace

fw::AppContext build_app_context() {
  fw::AppContext ctx;
  ctx.identifier = kAppIdentifier;
  ctx.scheme = kAppScheme;
  ctx.host = kAppHost;
  ctx.window = fw::WindowConfig{};
  ctx.window.title = kProductName;
  // In a development build the window loads the interface from the local development server.
  auto dev = boost::urls::parse_uri("http://localhost:2222");
  if (!dev) throw std::runtime_error("invalid development server address");
  ctx.dev_server_url = std::string(dev->buffer());

  ctx.plugins = Json::object();
  ctx.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"velmar"})}}},
                                  {"mobile", Json::array({Json{{"scheme", Json::array({"velmar"})}}})}};
  ctx.plugins["updater"] = Json{
      {"active", true},
      {"endpoints", Json::array({"https://releases.velmar.org/desktop/latest.json"})},
      {"pubkey",
       "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUExRTBDM0I3RDkyNEY2OApSV1JvVDVKOU93d2VtbEQxY3E4a1FtM3ZaMEhrRTJwWHc3WWNKYlQ5c0xtQWFRZlVvSTZuR2hEeQo="}};

  ctx.package.product_name = kProductName;
  ctx.package.version_text = kAppVersion;
  ctx.package.version = fw::parse_semver(kAppVersion);
  ctx.package.authors = "The Velmar developers";
  ctx.package.description = "A desktop music player for the collection you keep at home.";
  ctx.package.executable = "velmar";
  // The size is the context's own default, which keeps the buffer length at icon_size squared
  // times four.
  ctx.icon_rgba = draw_icon(ctx.icon_size);
  return ctx;
}

}  // namespace velmar
