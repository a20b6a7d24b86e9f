#pragma once
// Every command sector is built here from a mode byte (byte 1), an operation (byte 2) and the operation's
// arguments; each family names its operations and argument places beside its reader.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "device/console_code.h"
#include "device/device_link.h"

// One argument: the low `width` bytes of value, least significant first, from byte `at` on.
struct CommandArgument {
    size_t at;
    uint32_t value;
    unsigned width = 1;
};

inline CommandSector command_sector(uint8_t mode, uint8_t operation,
                                    std::initializer_list<CommandArgument> arguments = {}) {
    CommandSector sector;
    sector[1] = mode;
    sector[2] = operation;
    for (const CommandArgument& argument : arguments) {
        for (unsigned i = 0; i < argument.width && i < sizeof argument.value; ++i)
            sector[argument.at + i] = static_cast<uint8_t>(argument.value >> (8 * i));
    }
    return sector;
}

// A family's named operation (an enum over uint8_t).
template <typename Operation, typename = std::enable_if_t<std::is_enum<Operation>::value>>
CommandSector command_sector(uint8_t mode, Operation operation,
                             std::initializer_list<CommandArgument> arguments = {}) {
    return command_sector(mode, static_cast<uint8_t>(operation), arguments);
}
