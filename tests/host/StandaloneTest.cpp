// Starts the built Standalone app on its own virtual display (no sound card needed), waits for
// its window, closes it the way a window manager does and expects a clean exit.

// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "VirtualDisplay.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

using lumo::test::Child;
using lumo::test::Clock;
using lumo::test::startVirtualDisplay;

bool hasTitle (Display* display, Window window, const char* title)
{
    XTextProperty property {};
    bool matches = false;

    if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
    {
        matches = std::strncmp (reinterpret_cast<const char*> (property.value), title, property.nitems) == 0
                  && std::strlen (title) == property.nitems;
        XFree (property.value);
    }

    return matches;
}

/** The first viewable window titled `title` anywhere under `window`. */
Window findWindow (Display* display, Window window, const char* title)
{
    XWindowAttributes attributes;
    if (hasTitle (display, window, title) && XGetWindowAttributes (display, window, &attributes) != 0
        && attributes.map_state == IsViewable)
        return window;

    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = findWindow (display, children[i], title);
        if (children != nullptr)
            XFree (children);
    }

    return found;
}

TEST (StandaloneTest, StartsShowsItsWindowAndQuitsCleanlyWithoutASoundCard)
{
    Child server;
    const auto displayName = startVirtualDisplay (server);
    ASSERT_TRUE (displayName.has_value()) << "Xvfb did not start";

    Display* display = XOpenDisplay (displayName->c_str());
    ASSERT_NE (display, nullptr);

    // The app creates and replaces windows while this test looks at them; a window that has just
    // gone is not an error here (Xlib's default handler would end the test).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    // A desktop's window manager creates these atoms; the app only looks them up, so that on a
    // bare server it would not take part in the closing protocol at all.
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);

    // The app keeps its settings under HOME; give it a scratch one.
    char home[] = "/tmp/lumo-standalone-XXXXXX";
    ASSERT_NE (mkdtemp (home), nullptr);

    Child app;
    app.pid = fork();
    if (app.pid == 0)
    {
        setenv ("DISPLAY", displayName->c_str(), 1);
        setenv ("HOME", home, 1);
        const int devNull = open ("/dev/null", O_WRONLY);
        dup2 (devNull, STDOUT_FILENO);
        dup2 (devNull, STDERR_FILENO);
        execl (LUMO_STANDALONE_PATH, LUMO_STANDALONE_PATH, static_cast<char*> (nullptr));
        _exit (127);
    }
    ASSERT_GT (app.pid, 0);

    Window window = 0;
    for (const auto deadline = Clock::now() + std::chrono::seconds (30); window == 0 && Clock::now() < deadline;)
    {
        ASSERT_FALSE (app.waitForExit (std::chrono::milliseconds (100)).has_value()) << "the app ended before showing its window";
        window = findWindow (display, DefaultRootWindow (display), "Lumo");
    }
    ASSERT_NE (window, 0u) << "no window named Lumo appeared";

    XWindowAttributes attributes;
    ASSERT_NE (XGetWindowAttributes (display, window, &attributes), 0);
    EXPECT_GT (attributes.width, 100);
    EXPECT_GT (attributes.height, 100);

    // What a window manager sends when the user closes the window. The app may still replace
    // its native window while it settles, so the request is repeated on the current one until
    // the app ends, as a user would click again.
    auto requestClose = [&] (Window target) {
        XEvent close {};
        close.xclient.type = ClientMessage;
        close.xclient.window = target;
        close.xclient.message_type = protocols;
        close.xclient.format = 32;
        close.xclient.data.l[0] = static_cast<long> (deleteWindow);
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, target, False, NoEventMask, &close);
        XFlush (display);
    };

    std::optional<int> status;
    for (int attempt = 0; attempt < 10 && ! status; ++attempt)
    {
        if (const auto current = findWindow (display, DefaultRootWindow (display), "Lumo"); current != 0)
            requestClose (current);
        status = app.waitForExit (std::chrono::seconds (2));
    }

    ASSERT_TRUE (status.has_value()) << "the app did not quit after its window was closed";
    EXPECT_TRUE (WIFEXITED (*status)) << "ended by signal " << (WIFSIGNALED (*status) ? WTERMSIG (*status) : 0);
    EXPECT_EQ (WIFEXITED (*status) ? WEXITSTATUS (*status) : -1, 0);

    XCloseDisplay (display);
    std::system ((std::string ("rm -rf ") + home).c_str());
}

} // namespace
