/*
 * Gives the test host an X11 top-level window that a plug-in editor can be embedded into, with
 * synthetic XTEST pointer input, a count of embedded children and pixel capture. A grab reads the
 * window's image through grabPixels into packed 8-bit RGB, which either feeds nonBackgroundShare
 * or is written out by writePng as a self-contained PNG, with its own CRC-32, Adler-32 and stored
 * deflate blocks. Every HostWindow method returns early when the display could not be opened, so
 * an object without a display is inert. HostWindow::prepareThreads must run before any other Xlib
 * call in the process.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace claphost
{
namespace
{
    // Harmless errors (a BadAtom without a window manager, a race with a
    // destroyed child) must not end the process: log and go on.
    int logXError (Display* d, XErrorEvent* e)
    {
        // XGetErrorText fills at most sizeof (text) bytes, and the zeroed array keeps the message
        // terminated even when it writes nothing.
        char text[128] = {};
        XGetErrorText (d, e->error_code, text, sizeof (text));
        std::fprintf (stderr, "[host] X error %d (%s), request %d\n", e->error_code, text, e->request_code);
        // Xlib ignores the return value; what matters is that this handler replaces the default
        // one, which would exit the process.
        return 0;
    }

    // Packs 0x20 into each of red, green and blue, the same per-channel value that
    // nonBackgroundShare compares against.
    constexpr unsigned long background = 0x202020;

    Pixels grab (Display* display, Window window)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, window, &attributes) == 0)
            return {};

        // A failed attribute query yields empty Pixels, which callers read as "cannot grab".
        return grabPixels (display, window, 0, 0, (uint32_t) attributes.width, (uint32_t) attributes.height);
    }

    // The reflected CRC-32 that PNG chunks carry; the crc argument lets a caller continue a
    // running checksum over several pieces.
    uint32_t crc32 (const uint8_t* data, size_t size, uint32_t crc = 0)
    {
        // Built once, on first use, from the thread-safe initialisation of a function-local
        // static.
        static const auto table = []
        {
            std::array<uint32_t, 256> t {};

            for (uint32_t n = 0; n < 256; ++n)
            {
                uint32_t c = n;

                for (int k = 0; k < 8; ++k)
                    c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;

                t[n] = c;
            }

            return t;
        }();

        crc = ~crc;

        for (size_t i = 0; i < size; ++i)
            crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);

        return ~crc;
    }

    void putBigEndian (std::vector<uint8_t>& out, uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back (uint8_t (v >> shift));
    }

    void putChunk (std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
    {
        putBigEndian (out, (uint32_t) data.size());
        // The chunk length counts only the data, but the CRC covers the type and the data, so the
        // checksum starts after the length field.
        const auto start = out.size();
        out.insert (out.end(), type, type + 4);
        out.insert (out.end(), data.begin(), data.end());
        putBigEndian (out, crc32 (out.data() + start, out.size() - start));
    }
} // namespace

Pixels grabPixels (::_XDisplay* display, unsigned long drawable, int x, int y, uint32_t width, uint32_t height)
{
    Pixels result;
    auto* image = XGetImage (display, drawable, x, y, width, height, AllPlanes, ZPixmap);

    if (image == nullptr)
        return result;

    result.width = width;
    result.height = height;
    // Three bytes per pixel, row after row; for example 400x300 gives 360000 bytes.
    result.rgb.resize ((size_t) width * height * 3);

    for (uint32_t row = 0; row < height; ++row)
    {
        for (uint32_t column = 0; column < width; ++column)
        {
            auto pixel = XGetPixel (image, (int) column, (int) row);
            auto* out = &result.rgb[((size_t) row * width + column) * 3];
            // Red comes from bits 16-23 of the pixel value, green from bits 8-15 and blue from the
            // low byte.
            out[0] = uint8_t ((pixel & image->red_mask) >> 16);
            out[1] = uint8_t ((pixel & image->green_mask) >> 8);
            out[2] = uint8_t (pixel & image->blue_mask);
        }
    }

    XDestroyImage (image);
    return result;
}

// The image data goes into "stored" (uncompressed) deflate blocks: larger
// files, but no compression library is needed for a test screenshot.
bool writePng (const std::string& path, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> raw;
    raw.reserve ((size_t) height * (width * 3 + 1));

    for (uint32_t y = 0; y < height; ++y)
    {
        // Each PNG scanline starts with a filter-type byte, so a row takes width * 3 + 1 bytes.
        raw.push_back (0); // filter: none
        raw.insert (raw.end(), rgb + (size_t) y * width * 3, rgb + (size_t) (y + 1) * width * 3);
    }

    // A zlib stream header; the Adler-32 of the uncompressed bytes follows the deflate data.
    std::vector<uint8_t> z { 0x78, 0x01 };
    uint32_t a = 1, b = 0;

    for (auto byte : raw)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }

    // The "pos == 0" term emits one empty final block when there is no image data, so the stream
    // stays well formed.
    for (size_t pos = 0; pos < raw.size() || pos == 0;)
    {
        // A stored block holds at most 65535 bytes; 100000 bytes of data become a block of 65535
        // and a final one of 34465.
        const auto n = std::min<size_t> (65535, raw.size() - pos);
        const bool last = pos + n >= raw.size();
        // Only the last block carries the final-block bit; block type stays 0 (stored).
        z.push_back (last ? 1 : 0);
        z.push_back (uint8_t (n));
        z.push_back (uint8_t (n >> 8));
        // The length appears little-endian, then its one's complement, as stored blocks require.
        z.push_back (uint8_t (~n));
        z.push_back (uint8_t (~n >> 8));
        z.insert (z.end(), raw.begin() + (long) pos, raw.begin() + (long) (pos + n));
        pos += n;

        if (last)
            break;
    }

    putBigEndian (z, (b << 16) | a);

    std::vector<uint8_t> header;
    putBigEndian (header, width);
    putBigEndian (header, height);
    header.insert (header.end(), { 8, 2, 0, 0, 0 }); // 8-bit RGB

    std::vector<uint8_t> file { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    putChunk (file, "IHDR", header);
    putChunk (file, "IDAT", z);
    putChunk (file, "IEND", {});

    auto* f = std::fopen (path.c_str(), "wb");

    if (f == nullptr)
        return false;

    const bool ok = std::fwrite (file.data(), 1, file.size(), f) == file.size();
    // A failing fclose can lose buffered bytes, so it fails the whole write even when fwrite
    // reported success.
    return std::fclose (f) == 0 && ok;
}

//==============================================================================
void HostWindow::prepareThreads()
{
    // Makes Xlib safe to use from several threads, which is why it must precede every other X
    // call.
    XInitThreads();
    XSetErrorHandler (logXError);
}

HostWindow::HostWindow (uint32_t width, uint32_t height)
{
    // A loaded X server can refuse a connection for a moment (a client that
    // just left is not reaped yet): try a few times before giving up.
    for (int attempt = 0; attempt < 20 && display == nullptr; ++attempt)
    {
        if (attempt > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));

        display = XOpenDisplay (nullptr);
    }

    if (display == nullptr)
    {
        std::fprintf (stderr, "[host] cannot open X display %s\n", XDisplayName (nullptr));
        return;
    }

    // Uses the same background colour that nonBackgroundShare treats as empty.
    window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, width, height, 0, 0, background);
    XSelectInput (display, window, ExposureMask | StructureNotifyMask);
    XStoreName (display, window, "clap-host");
    XMapWindow (display, window);
    // Flushes the requests so the window exists on the server before its id is handed out; with no
    // window manager the map is not delayed.
    XSync (display, False);
}

HostWindow::~HostWindow()
{
    if (display == nullptr)
        return;

    // The window goes before the connection, because closing the display ends every request on it.
    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

void HostWindow::resize (uint32_t width, uint32_t height)
{
    if (display == nullptr)
        return;

    XResizeWindow (display, window, width, height);
    XSync (display, False);
}

void HostWindow::processEvents()
{
    if (display == nullptr)
        return;

    // Drains and drops the queued events; nothing reacts to them, but the queue would otherwise
    // only grow.
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);
    }
}

int HostWindow::childCount() const
{
    if (display == nullptr)
        return 0;

    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    // XQueryTree allocates the child list, and the caller must free it.
    if (children != nullptr)
        XFree (children);

    return (int) count;
}

void HostWindow::movePointer (int x, int y)
{
    if (display == nullptr)
        return;

    int screenX = 0, screenY = 0;
    Window child = 0;
    // XTEST moves the pointer in root coordinates, so the window-relative point is translated
    // first.
    XTranslateCoordinates (display, window, DefaultRootWindow (display), x, y, &screenX, &screenY, &child);
    XTestFakeMotionEvent (display, DefaultScreen (display), screenX, screenY, CurrentTime);
    // The sync makes the fake event reach the server before the call returns, so a following check
    // sees it.
    XSync (display, False);
}

void HostWindow::pressButton (bool down)
{
    if (display == nullptr)
        return;

    // Always button 1.
    XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
    XSync (display, False);
}

bool HostWindow::screenshot (const std::string& pngPath) const
{
    if (display == nullptr)
        return false;

    auto pixels = grab (display, window);
    return ! pixels.rgb.empty() && writePng (pngPath, pixels.rgb.data(), pixels.width, pixels.height);
}

double HostWindow::nonBackgroundShare() const
{
    if (display == nullptr)
        return 0.0;

    auto pixels = grab (display, window);
    size_t differing = 0;

    // Steps a whole pixel at a time; i + 2 < size keeps the three reads inside the buffer.
    for (size_t i = 0; i + 2 < pixels.rgb.size(); i += 3)
        if (pixels.rgb[i] != 0x20 || pixels.rgb[i + 1] != 0x20 || pixels.rgb[i + 2] != 0x20)
            ++differing;

    // Divides by the pixel count: 30000 differing pixels in a 400x300 window give 0.25; a failed
    // grab gives 0.
    return pixels.rgb.empty() ? 0.0 : (double) differing / (double) (pixels.rgb.size() / 3);
}
} // namespace claphost
