#pragma once
// Raised by a request reader when the NF-e database went away in the middle of a request: nothing is
// answered, the request stays where it is (queue row pending, request file to be handed back) and is read
// again once the database is back, when SEFAZ's situation of the note decides its one answer.
#include <stdexcept>

namespace kestrova::data {

class BancoIndisponivel : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kestrova::data
