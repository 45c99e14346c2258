#include "artifacts/tool_unreachable_artifact.h"
