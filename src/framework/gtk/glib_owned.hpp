// Small owners of what GLib hands out, so that every way out of a function gives it back: a
// GObject reference, a string or buffer to g_free, anything else with a free function of its own,
// the GError of a call.
#pragma once
#include <glib-object.h>

#include <memory>
#include <string>

namespace velmar::fw::gui {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A reference to a GObject, given back with its holder.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A string (or any buffer) GLib allocated, freed with its holder.
template <class T = gchar>
using GOwned = std::unique_ptr<T, GFreeDeleter>;

// Anything else GLib or a library built on it hands out (a GVariant, a GUri, a boxed WebKit type,
// a dialog to destroy), given back with its own function.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* handle) const {
    Free(handle);
  }
};
template <class T, auto Free>
using GOwnedBy = std::unique_ptr<T, FreeWith<Free>>;

// The text of a string GLib allocated (empty for none); the string is freed.
inline std::string take_text(gchar* text) {
  GOwned<> owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// The GError slot of one GLib call: hand out() to the call, read message() after; freed with it.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  ~GErrorSlot() {
    if (error_) g_error_free(error_);
  }
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or fallback when the call set none.
  std::string message(const char* fallback) const { return error_ ? error_->message : fallback; }

 private:
  GError* error_ = nullptr;
};

}  // namespace velmar::fw::gui
