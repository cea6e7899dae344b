#pragma once
// The file-transfer managers the file commands hand their jobs to.
#include "core/files/transfer/FileTransfer.h"
