#pragma once
// Messages of the board link as readable text: one line per message (class, sequence number,
// type and the variables with their values, by the catalogue's names), and the line of a tapped
// frame that the link monitor shows and saves and `brisko-cli monitor` prints:
//   <ms> <tx|rx> seq=<n> <class> <type> <payload> | <hex of the message without its CRC>
// Short and malformed messages get a note instead of a guess; nothing is read beyond a
// message's length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TapFrame;

// "seq=12 answer VAR_LIST n=2 IO_DIG_IN[0]=0x81 IO_DIG_IN[1]=0x00".
std::string DecodeMessage(const uint8_t* message, size_t length);

// The identifiers a message names, in order (those of a list, or the one of a write or value).
std::vector<uint32_t> MessageVariables(const uint8_t* message, size_t length);

// The message a tapped frame carries: the frame's bytes without a CRC still among them.
size_t TapMessageLength(const TapFrame& frame);

// "152 rx seq=12 answer VAR_LIST n=1 IO_DIG_IN[0]=0x81 | 00 0C EB 01 09 00 00 00 81": the
// milliseconds from the connection's opening, the direction, the decoded message (a frame with
// a wrong CRC noted as such) and its bytes.
std::string FrameLine(const TapFrame& frame);

// "80 0C EB": bytes in upper-case hexadecimal, one space between them.
std::string HexBytes(const uint8_t* bytes, size_t length);

// Whether any variable the frame's message names has `text` in its name (NAME[index]), ignoring
// case; an empty text matches every frame.
bool FrameNamesVariable(const TapFrame& frame, const std::string& text);
