#include "window_style.h"

// Other toolkits draw drop-downs at the sizes the layout was made for.
void MakeCompact(wxChoice *)
{
}
