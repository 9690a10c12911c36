#pragma once
// The test plan reader: an XML file read with the project's XML library and checked whole, every
// variable, value and self-test against the catalogue and the syntax of brisko-cli, before
// anything touches a port. A fault is reported with its line and column and the element and
// attribute it lies in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plans/plan.h"

struct PlanError {
    unsigned line = 0;     // from 1; 0 when the file could not be read at all
    unsigned column = 0;   // from 1, in characters
    std::string element;   // the element at fault, empty when none
    std::string attribute; // the attribute at fault, empty when none
    std::string reason;
};

// "4:7: element Expect, attribute min: bad number 'x' (decimal or 0x hexadecimal)"; the parts
// that are not known are left out.
std::string PlanErrorText(const PlanError& error);

struct PlanReadResult {
    std::optional<TestPlan> plan;
    PlanError error; // why there is no plan
};

// A plan from a file's bytes: UTF-8 after a UTF-8 byte-order mark, UTF-16 after FF FE, otherwise
// 8-bit text in the locale's character set, as description files are read. A plan without a
// name takes defaultName.
PlanReadResult ReadPlanBytes(std::span<const uint8_t> bytes, std::string_view defaultName);
// A plan from a file; one without a name is named after the file.
PlanReadResult ReadPlanFile(const std::filesystem::path& path);
