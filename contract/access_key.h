#pragma once
// The access key of an NF-e / NFC-e: 44 digits whose last one is a modulo-11 check digit
// over the 43 before it. The engine writes it into the documents it prepares; the app
// checks it on documents it reads.
#include <string>
#include <string_view>

namespace velmora::contract {

// Modulo-11 check digit of the 43 leading digits of an access key, "0" to "9": weights 2
// to 9 from the right, a remainder of 0 or 1 gives "0", else 11 minus the remainder.
std::string accessKeyDV(std::string_view digits43);
// True for exactly 44 ASCII digits whose last one is the check digit of the 43 before it.
bool isValidAccessKey(std::string_view key);

}  // namespace velmora::contract
