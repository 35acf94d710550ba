#include "device_follower.h"

#include <glib-unix.h>

struct DeviceFollower::Platform {
    std::unique_ptr<zidovizez::DeviceEventSource> Source;
    Notify Told;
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

DeviceFollower::DeviceFollower(wxWindow *, Notify notify)
    : DeviceFollower(zidovizez::PlatformDeviceEventSource(), std::move(notify))
{
}

DeviceFollower::DeviceFollower(std::unique_ptr<zidovizez::DeviceEventSource> source, Notify notify)
    : platform(std::make_unique<Platform>())
{
    platform->Source = std::move(source);
    platform->Told = std::move(notify);
    std::string problem;
    if (!platform->Source || !platform->Source->Start(problem) || platform->Source->Descriptor() < 0)
        return;
    platform->Watch = g_unix_fd_add(platform->Source->Descriptor(), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR),
                                    &Platform::OnReadable, platform.get());
}

DeviceFollower::~DeviceFollower()
{
    if (platform->Watch)
        g_source_remove(platform->Watch);
}
