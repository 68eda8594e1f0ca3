/*  Screens include the product manager's header and the catalogue's record. Both
    stay free of nlohmann/json, which only the core's source files that read
    documents include: a screen that needs it says so itself.
*/
#include "products/Instance.h"
#include "products/ProductManager.h"

#ifdef NLOHMANN_JSON_VERSION_MAJOR
#error "products/ProductManager.h or products/Instance.h pulls in nlohmann/json"
#endif
