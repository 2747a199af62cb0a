#pragma once

#include <string>
#include <string_view>

namespace kivo::source::canonical {

// One text for the many spellings of one repository address: the scheme
// ("https://", "http://", "ssh://", "git://", case-sensitive) and any user
// part are dropped, the scp form host:path becomes host/path (a numeric
// first segment stays a port), a trailing ".git" and then one trailing '/'
// go, and the part before the first '/' is lower-cased. Credentials never
// survive, whatever the scheme. A pure text rule; never fails.
std::string canonical_source_id(std::string_view url);

}  // namespace kivo::source::canonical
