/*
 * Holds the fixed data behind the settings: the texts of the faults, the default service id and
 * the built-in plant. One table serves both directions of the fault lookup, so a fault and its
 * text cannot drift apart. DemoPlant fills the same structures a settings file would.
 */
#include "host/settings/settings.h"

#include <utility>

namespace Hmi {
namespace Host {

namespace {

struct FaultText {
    Fault fault;
    const char* name;
};

constexpr FaultText kFaultTexts[] = {
    {Fault::None, "none"},
    {Fault::Unreachable, "unreachable"},
    {Fault::DistManDown, "distman-down"},
    {Fault::ServiceUnavailable, "service-unavailable"},
    {Fault::RedundantDummy, "redundant-dummy"},
    {Fault::Garbage, "garbage"},
    {Fault::Silent, "silent"},
};

HierarchyRecord Record(std::uint32_t system, std::uint32_t number, const char* name,
                       std::uint32_t view, std::uint32_t error = 0) {
    // Only the first and last components are set; the four between stay 0. Record(1, 3, ..., 101)
    // gives id 1,0,0,0,0,3 and view 1,0,0,0,0,101.
    HierarchyRecord record;
    record.id[0] = system;
    record.id[5] = number;
    record.name = name;
    record.view[0] = system;
    record.view[5] = view;
    record.error = error;
    return record;
}

}  // namespace

const char* FaultName(Fault fault) noexcept {
    for (const FaultText& text : kFaultTexts) {
        if (text.fault == fault) {
            return text.name;
        }
    }
    // Reached only for a value that has no row in the table.
    return "none";
}

std::optional<Fault> FaultFromName(const std::string& name) {
    for (const FaultText& text : kFaultTexts) {
        if (name == text.name) {
            return text.fault;
        }
    }
    // Kept apart from Fault::None, so a caller can tell a misspelt text from "none".
    return std::nullopt;
}

const SystemSettings* PlantSettings::FindSystem(std::uint32_t id) const {
    for (const SystemSettings& system : systems) {
        if (system.id == id) {
            // Points into `systems`, so adding or removing systems can invalidate it.
            return &system;
        }
    }
    return nullptr;
}

Uuid DefaultServiceId() {
    return UuidVar(kRuntimeServiceClassId).value();
}

PlantSettings DemoPlant() {
    PlantSettings plant;
    plant.source = "built-in demo plant";
    SystemSettings system;
    system.id = plant.runtime.ownSystem;
    system.serviceId = DefaultServiceId();
    // Seven records at four per part make parts of 4 and 3.
    system.partSize = 4;
    const std::uint32_t id = system.id;
    system.hierarchies = {
        Record(id, 1, "Plant", 100),
        Record(id, 2, "Building A", 100),
        Record(id, 3, "Building A/Production Line 1", 101),
        Record(id, 4, "Building A/Production Line 2", 101),
        Record(id, 5, "Building B/Utilities", 102),
        Record(id, 6, "Energy Monitoring", 200),
        Record(id, 7, "Alarm Areas", 300),
    };
    plant.systems.push_back(std::move(system));
    return plant;
}

}  // namespace Host
}  // namespace Hmi
