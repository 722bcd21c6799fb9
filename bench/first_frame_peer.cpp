// The peer of the ui_first_frame benchmark (bench/ui_first_frame.sh starts it
// beside our program): the least a program does for a first frame like our
// main window's, with SDL2, cairo and pango set up as our toolkit sets them
// up - software presentation, a window of the main window's size, one line
// of Chinese text laid out by pango in Noto Sans CJK SC and presented once.
// With COLLECTOR_FIRST_FRAME_PROBE set it prints its peak memory as our
// program's probe does and ends; without, it only says what it is.

#include <SDL.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 589, kHeight = 418;  // the main window's size

// Peak resident memory of this process in KiB (0 when unknown).
long peakRssKiB() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kib;
}

// One line of text on a plain background, drawn into `pixels` (ARGB32).
void paint(unsigned char* pixels, int stride) {
    cairo_surface_t* surface = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, kWidth, kHeight, stride);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.94, 0.96, 0.98);
    cairo_paint(cr);

    PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_context_set_language(context, pango_language_from_string("zh-cn"));
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans CJK SC");
    pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, "关键词采集，第1页，共10条结果", -1);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_move_to(cr, 12, kHeight - 24);
    pango_cairo_show_layout(cr, layout);

    g_object_unref(layout);
    g_object_unref(context);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
}

}  // namespace

int main() {
    if (!std::getenv("COLLECTOR_FIRST_FRAME_PROBE")) {
        std::printf("first_frame_peer: the minimal peer of ui_first_frame; bench/ui_first_frame.sh runs it\n");
        return 0;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "first_frame_peer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("first_frame_peer", 50, 50, kWidth, kHeight, SDL_WINDOW_BORDERLESS);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface || surface->format->BytesPerPixel != 4) {
        std::fprintf(stderr, "first_frame_peer: no window surface of 32-bit pixels\n");
        return 1;
    }
    SDL_LockSurface(surface);
    paint(static_cast<unsigned char*>(surface->pixels), surface->pitch);
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window);
    std::printf("first-frame peak-rss-kib=%ld\n", peakRssKiB());
    std::fflush(nullptr);
    std::_Exit(0);
}
