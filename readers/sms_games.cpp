#include "readers/sms_reader.h"

// No catalogue of SMS cartridges ships with this build: the table is empty and every cartridge is left to
// the user's ROM SIZE choice.
const smsGameEntry* const smsGameTable = nullptr;
const size_t smsGameTableSize = 0;
