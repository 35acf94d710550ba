#include "frame_fixture.h"
