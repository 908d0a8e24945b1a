#include "game/shop/PanelSwitch.h"
