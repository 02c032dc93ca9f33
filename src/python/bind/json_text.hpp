// The interpreter's own json module, for bindings that hand a dict to a JSON reader or give back parsed JSON text.
#pragma once

#include "python/bind/py.hpp"

#include <string_view>

namespace kelvo_bind {

// json.dumps(obj): whatever it returns (a str, unless the module was replaced); its errors propagate.
Ref json_dumps(PyObject* obj);
// json.loads(text): the parsed object; its errors (json.JSONDecodeError) propagate.
Ref json_loads(std::string_view text);

}  // namespace kelvo_bind
