// The walk over HID interfaces that tools share with the window's match rule.
#include "interface_scan.h"

#include "device_match.h"
#include "link_state.h"
#include "simulated_hid_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zidovizez;
using ::testing::ElementsAre;

TEST(InterfaceScan, VisitsOnlyMatchingInterfacesAndReleasesTheSetOnce)
{
    auto services = std::make_unique<SimulatedHidServices>();
    SimulatedHidServices &sim = *services;
    auto previous = InstallServices(std::move(services));

    SimulatedDevice keyboard;
    keyboard.VendorId = 0x1d50;
    keyboard.ProductId = 0x6122;
    sim.Attach(keyboard);
    SimulatedDevice unreadable = SimulatedModel5318(VendorId, ProductId);
    unreadable.Faults.DetailFails = true; // skipped, the walk goes on
    sim.Attach(unreadable);
    const std::u16string match = DeviceMatchText();
    std::u16string upper = match;
    for (char16_t &c : upper)
        c = (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
    SimulatedDevice shouting = SimulatedModel5318(VendorId, ProductId);
    shouting.Paths = {u"/sim/upper#" + upper};
    sim.Attach(shouting);
    SimulatedDevice composite = SimulatedModel5318(VendorId, ProductId);
    composite.Paths = {u"/sim/a#" + match, u"/sim/b#" + match};
    sim.Attach(composite);

    Link.DeviceHandle = 0x4242;
    EXPECT_THAT(MatchingInterfacePaths(), ElementsAre(u"/sim/a#" + match, u"/sim/b#" + match));
    EXPECT_EQ(sim.Ledger().SetsCreated, 1);
    EXPECT_TRUE(sim.Ledger().Balanced());
    EXPECT_EQ(sim.Ledger().Count("CreateFileW"), 0u);
    EXPECT_EQ(Link.DeviceHandle, 0x4242); // the window's state is not the walk's
    Link.DeviceHandle = InvalidHandleValue;

    InstallServices(std::move(previous));
}
