"""Pictures into the console's data: drawn characters into metasprites (``metasprites``).
The screens' import (``palimar.screen_import`` over ``palimar.screen_fit``) shares its reading
of pictures and colours."""
