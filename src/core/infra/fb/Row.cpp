/*
 * Looks up a row's values by column name through a linear, case-insensitive search of the names
 * list that the row shares with its statement.
 */
#include "infra/fb/Row.h"

#include <strings.h>

#include "infra/fb/FirebirdError.h"

namespace kestrova::fb {

const Value& Row::operator[](std::string_view column) const {
    long i = find(column);
    if (i < 0) throw UsageError("the result has no column \"" + std::string(column) + "\"");
    return m_values[static_cast<std::size_t>(i)];
}

const std::vector<std::string>& Row::columns() const {
    static const std::vector<std::string> none;
    // A default-constructed row has no names, so it returns one shared empty list.
    return m_names ? *m_names : none;
}

long Row::find(std::string_view column) const {
    if (!m_names) return -1;
    const std::string wanted(column);
    for (std::size_t i = 0; i < m_names->size(); ++i)
        if (::strcasecmp((*m_names)[i].c_str(), wanted.c_str()) == 0) return static_cast<long>(i);
    return -1;
}

} // namespace kestrova::fb
