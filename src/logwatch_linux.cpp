// The log file's watch on Linux: an inotify descriptor on the open file
// itself, which every wait of readiness.h (the port's, the console's) also
// waits on, so a removal or rename is seen at the next wait and costs the
// records nothing. The log's own writes are IN_MODIFY, which is not asked
// for: they wake nobody.
#if !defined(__linux__)
#error "logwatch_linux.cpp is the Linux log file watch; other systems use logwatch_none.cpp"
#endif

#include "logwatch.h"

#include <cerrno>
#include <cstdint>

#include <sys/inotify.h>
#include <unistd.h>

#include "readiness.h"

// What may take the file from its name: IN_ATTRIB (its link count changed:
// rm, or another file renamed onto the name; also a chmod or touch, which
// the look that follows tells apart), IN_MOVE_SELF (renamed),
// IN_DELETE_SELF (gone).
static const uint32_t LEFT_NAME = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

static int watch_fd = -1;
static int watched_wd = -1; // the open file's watch, -1 for none
static bool fired;

// A watch that cannot be read any more is given up: the name is looked at
// once a second again.
static void stopWatching()
{
    waitAlsoWatches(-1, nullptr);
    close(watch_fd);
    watch_fd = -1;
    watched_wd = -1;
    fired = true;
}

// The watch is readable: what it holds is taken in, and whatever concerns
// the open file (or events lost) fires it. The watch of a file given up
// (inotify_rm_watch after a new open) says IN_IGNORED: nothing.
static void onWatchReadable()
{
    int saved_errno = errno;
    alignas(struct inotify_event) char events[4096];
    ssize_t r = read(watch_fd, events, sizeof events);
    if (r <= 0 && !(r < 0 && (errno == EAGAIN || errno == EINTR)))
        stopWatching();
    for (ssize_t at = 0; r > 0 && at + (ssize_t)sizeof(struct inotify_event) <= r;) {
        const struct inotify_event *event = (const struct inotify_event *)(events + at);
        if (event->mask & IN_Q_OVERFLOW)
            fired = true;
        else if (event->wd == watched_wd && (event->mask & (LEFT_NAME | IN_UNMOUNT | IN_IGNORED)))
            fired = true;
        if (event->wd == watched_wd && (event->mask & IN_IGNORED))
            watched_wd = -1; // the watch went with its file or its volume
        at += (ssize_t)(sizeof(struct inotify_event) + event->len);
    }
    errno = saved_errno;
}

bool logWatchStart()
{
    if (watch_fd >= 0)
        return true;
    watch_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd < 0)
        return false;
    waitAlsoWatches(watch_fd, onWatchReadable);
    return true;
}

void logWatchFile(FILE *file, const char *name)
{
    if (watch_fd < 0)
        return;
    // The open file itself, by its descriptor: its name may lead elsewhere
    // already.
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fileno(file));
    int wd = inotify_add_watch(watch_fd, self, LEFT_NAME);
    if (wd < 0) {
        // Without /proc, by the name: it leads to the file just opened
        // unless another took its place since, which the look that the
        // firing brings tells.
        wd = inotify_add_watch(watch_fd, name, LEFT_NAME | IN_DONT_FOLLOW);
        fired = fired || wd >= 0;
    }
    // A file that cannot be watched (not readable by this user, no watch
    // left) is looked at once a second instead.
    if (watched_wd >= 0 && watched_wd != wd)
        inotify_rm_watch(watch_fd, watched_wd);
    watched_wd = wd;
}

bool logWatched()
{
    return watch_fd >= 0 && watched_wd >= 0;
}

bool logWatchFired()
{
    bool was = fired;
    fired = false;
    return was;
}
