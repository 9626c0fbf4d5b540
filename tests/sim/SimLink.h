#pragma once
// A controller object wired to the simulated controller over its pseudo-terminals: the fixture of
// every test that talks to the controller through the protocol object or a class built on it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "device/protocol/CKr7700Device.h"
#include "tests/sim/SimCommandSet.h"
#include "tests/sim/SimController.h"
#include "tests/sim/SimDeviceWiring.h"
#include "tests/sim/SimLineMarker.h"

template <class Device>
class SimLinkOf : public ::testing::Test {
protected:
    explicit SimLinkOf(SimOptions options = {}, int slotBaud = 19200) : sim(options), slotBaud_(slotBaud) {}

    void SetUp() override
    {
        commands = InstallCommandSet(sim);
        ASSERT_TRUE(sim.start()) << sim.errorText();
        commandPort = WireSimCommandPort(sim, dev, 19200, slotBaud_);
        ASSERT_NE(commandPort, nullptr);
        dev.FirmwareNumber = 340;
    }

    void OpenStreamPort()
    {
        streamPort = WireSimStreamPort(sim, dev);
        ASSERT_NE(streamPort, nullptr);
    }

    void TearDown() override
    {
        dev.CloseAllPorts();
        sim.stop();
    }

    // The request payloads (after the extended address) the controller got, command by command.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Requests() { return RequestsIn(sim.frames()); }
    // The same once the simulator has read everything the object wrote (the object idle): a list
    // that ends with a request left unanswered, or says nothing followed it, is taken from this.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> RequestsSoFar()
    {
        const SimLineSoFar line = SoFar();
        EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
        return RequestsIn(line.frames);
    }
    static std::vector<std::pair<uint8_t, std::vector<uint8_t>>> RequestsIn(const std::vector<SimFrameRecord>& frames)
    {
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
        for (const auto& f : frames) {
            std::vector<uint8_t> payload = f.data;
            if (f.address != 0 && payload.size() >= 2)
                payload.erase(payload.begin(), payload.begin() + 2);
            out.emplace_back(f.command, payload);
        }
        return out;
    }

    // What the simulator got from everything the object wrote so far (the object idle meanwhile):
    // "nothing (more) was sent" is checked on this, never right after the action.
    SimLineSoFar SoFar() const { return SimReadSoFar(sim, commandPort); }
    std::vector<SimFrameRecord> FramesSoFar() const
    {
        const SimLineSoFar line = SoFar();
        EXPECT_TRUE(line.marked) << "the simulator did not read the line in time";
        return line.frames;
    }

    SimController sim;
    std::shared_ptr<SimCommandSet> commands;
    Device dev;
    HANDLE commandPort = nullptr;  // the command line as the object has it
    HANDLE streamPort = nullptr;   // the stream line as the object has it, once OpenStreamPort ran

private:
    int slotBaud_;
};

using SimLink = SimLinkOf<CKr7700Device>;

inline std::vector<uint8_t> FloatBytes(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}
