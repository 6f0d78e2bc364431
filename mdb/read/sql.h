#pragma once
// The engine's command parser; its interface is mdb/sql.h.
#include "mdb/sql.h"
