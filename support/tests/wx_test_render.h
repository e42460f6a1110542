// Pictures of a window as the toolkit draws it, for the gui tests: taken of the window
// itself, so that another test's window on the shared display cannot show in them.
#pragma once

#include <dlfcn.h>
#include <wx/image.h>
#include <wx/window.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/tests/wx_test_env.h"

namespace wxtest {

// GTK and cairo, through which the toolkit's port draws, are in the process already: their
// few functions the screenshots need are looked up, not linked.
template <typename F>
F* Gtk(const char* name) {
  void* f = ::dlsym(RTLD_DEFAULT, name);
  if (!f) throw std::runtime_error(std::string("no ") + name + " in the process");
  return reinterpret_cast<F*>(f);
}

// Waits until GTK has drawn a frame of the window: the sizes and the looks (a button enabled
// again, say) that the toolkit has changed are taken up only then. False when none came.
inline bool AwaitFrame(wxWindow* window) {
  void* widget = window->GetHandle();
  void* clock = Gtk<void*(void*)>("gtk_widget_get_frame_clock")(widget);
  if (!clock) return false;
  bool drawn = false;
  void (*onDrawn)(void*, bool*) = [](void*, bool* flag) { *flag = true; };
  const unsigned long handler = Gtk<unsigned long(void*, const char*, void*, void*, void*, int)>(
      "g_signal_connect_data")(clock, "after-paint", reinterpret_cast<void*>(onDrawn), &drawn, nullptr, 0);
  Gtk<void(void*)>("gtk_widget_queue_draw")(widget);
  for (int i = 0; i < 1000 && !drawn; ++i) {
    Pump();
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Gtk<void(void*, unsigned long)>("g_signal_handler_disconnect")(clock, handler);
  return drawn;
}

// A window as the toolkit draws it, into an image of its own: another test's window on the
// shared display cannot show in it.
inline wxImage Render(wxWindow* window) {
  void* widget = window->GetHandle();
  const int width = Gtk<int(void*)>("gtk_widget_get_allocated_width")(widget);
  const int height = Gtk<int(void*)>("gtk_widget_get_allocated_height")(widget);
  constexpr int kRgb24 = 1;  // CAIRO_FORMAT_RGB24: 32 bits a pixel, the top 8 unused
  void* surface = Gtk<void*(int, int, int)>("cairo_image_surface_create")(kRgb24, width, height);
  void* cairo = Gtk<void*(void*)>("cairo_create")(surface);
  Gtk<void(void*, void*)>("gtk_widget_draw")(widget, cairo);
  Gtk<void(void*)>("cairo_destroy")(cairo);
  Gtk<void(void*)>("cairo_surface_flush")(surface);
  const unsigned char* data = Gtk<const unsigned char*(void*)>("cairo_image_surface_get_data")(surface);
  const int stride = Gtk<int(void*)>("cairo_image_surface_get_stride")(surface);
  wxImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + static_cast<std::ptrdiff_t>(y) * stride + 4 * x, 4);
      image.SetRGB(x, y, (px >> 16) & 255, (px >> 8) & 255, px & 255);
    }
  Gtk<void(void*)>("cairo_surface_destroy")(surface);
  return image;
}

// Waits for a drawn frame of the window and saves its picture as a PNG file.
inline wxImage SaveShot(wxWindow* window, const std::filesystem::path& file) {
  Pump();
  EXPECT_TRUE(AwaitFrame(window)) << "the window was not drawn";
  const wxImage image = Render(window);
  std::filesystem::create_directories(file.parent_path());
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG)) << file;
  return image;
}

}  // namespace wxtest
