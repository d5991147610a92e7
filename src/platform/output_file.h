#pragma once
// The output file and folder helpers live in output_folder.h; this name stays for the
// code that includes it.

#include "platform/output_folder.h"
