/*
 * Has GLib's main loop watch the event source's descriptor. When it turns readable or reports an
 * error, the callback takes what is pending and tells the owner, unless nothing changed. The watch
 * holds a bare pointer to the Platform, so the destructor removes it before the Platform goes.
 */
#include "device_follower.h"

#include <glib-unix.h>

struct DeviceFollower::Platform {
    std::unique_ptr<zidovizez::DeviceEventSource> Source;
    Notify Told;
    // Stays 0 when the source did not start or has no descriptor; the destructor then has nothing
    // to remove.
    guint Watch = 0;

    static gboolean OnReadable(gint, GIOCondition, gpointer data)
    {
        auto *self = static_cast<Platform *>(data);
        const zidovizez::DeviceChanges changes = self->Source->Take();
        if (changes.Any())
            self->Told(changes);
        return G_SOURCE_CONTINUE;
    }
};

DeviceFollower::DeviceFollower(wxWindow *, Notify notify, std::unique_ptr<zidovizez::DeviceEventSource> source)
    : platform(std::make_unique<Platform>())
{
    platform->Source = source ? std::move(source) : zidovizez::PlatformDeviceEventSource();
    platform->Told = std::move(notify);
    std::string problem;
    if (!platform->Source->Start(problem))
        return;
    const int descriptor = platform->Source->Signal().Descriptor;
    if (descriptor < 0)
        return;
    platform->Watch = g_unix_fd_add(descriptor, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR), &Platform::OnReadable,
                                    platform.get());
}

DeviceFollower::~DeviceFollower()
{
    if (platform->Watch)
        g_source_remove(platform->Watch);
}
