#include "resolver/resolver_records.h"

namespace veltis {

// name, piece, split, seal, hole, mergeMode, stitch
const std::array<ResolverRung, 17> resolverRungTable = {{
    {"원본", false, false, false, false, 0, false},
    {"구멍", false, false, false, true, 0, false},
    {"조각", true, false, false, false, 0, false},
    {"조각+구멍", true, false, false, true, 0, false},
    {"병합", false, false, false, false, 1, false},
    {"병합+구멍", false, false, false, true, 1, false},
    {"조각+병합+구멍", true, false, false, true, 1, false},
    {"메움+병합", false, false, false, false, 2, false},
    {"메움+병합+구멍", false, false, false, true, 2, false},
    {"쪼개기+구멍+뒤병합", false, true, false, true, 3, false},
    {"쪼개기+구멍", false, true, false, true, 0, false},
    {"조각+쪼개기+구멍", true, true, false, true, 0, false},
    {"쪼개기+봉합+구멍+뒤병합", false, true, true, true, 3, false},
    {"쪼개기+봉합+구멍", false, true, true, true, 0, false},
    {"조각+쪼개기+봉합+구멍", true, true, true, true, 0, false},
    {"꿰매기", false, false, false, false, 0, true},
    {"꿰매기+구멍", false, false, false, true, 0, true},
}};

}  // namespace veltis
