// The export server's two routes. Neither the sync document nor the music database lives here:
// each route leaves a one-shot sender in its slot, asks the interface by an event and waits at
// most 10 s for the answering command. A newer request on the same route displaces the older,
// which is answered 503 at once.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "commands/transfer/app_state.hpp"
#include "commands/transfer/code_guard.hpp"
#include "framework/app_handle.hpp"
#include "framework/json.hpp"

namespace velmar::transfer {

inline constexpr std::chrono::seconds kInterfaceWait{10};
inline constexpr const char* kTextPlain = "text/plain; charset=utf-8";

// What one start hands every request.
struct ExportRouteState {
  fw::AppHandle* app = nullptr;  // emits the events; lives as long as the process
  std::string full_path;         // the sync document GET "/download/db" serves
  std::shared_ptr<SyncReadySlot> sync_ready_tx;
  std::shared_ptr<AlbumUpdateSlot> album_update_tx;
  std::string code;  // this start's verification code
  std::shared_ptr<CodeGuard> code_guard;
};

struct RouteAnswer {
  unsigned status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
};

inline RouteAnswer text_answer(unsigned status, std::string text) {
  return RouteAnswer{status, kTextPlain, std::move(text)};
}

// Nothing: the request ends without an answer (a slot's lock is unusable).
boost::asio::awaitable<std::optional<RouteAnswer>> sync_data_download(const ExportRouteState& state);
boost::asio::awaitable<std::optional<RouteAnswer>> put_album(const ExportRouteState& state, Json& body);

// The body's "albumId" when it is a text; the logs name "<unknown>" otherwise.
std::optional<std::string> text_album_id(const Json& body);
// As the album route's lines show it: control characters escaped, so that an id sent from the
// network cannot end the line and forge one of its own.
std::string album_id_for_logs(const Json& body);

}  // namespace velmar::transfer
