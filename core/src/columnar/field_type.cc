#include "columnar/field_type.h"
