#include "cedar/cedar_engine.h"

namespace qv {

CedarEngine* cedar_engine_create(long) { return nullptr; }
void cedar_engine_free(CedarEngine*) {}
void CedarEngine::process(const float*, const float*, float*, float*, int, const CedarSettings*) {}

}  // namespace qv
