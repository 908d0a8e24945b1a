#include "game/menu/MenuWindow.h"
