#include "factory_template.h"
#include "ks_plugin.h"
#include "plugin_class.h"

// The module's one class. It is no filter, so it is not entered with the filter mapper.
extern const CFactoryTemplate g_Templates[] = {
    {kKsIdlePluginName, &CLSID_KsIdlePlugin, &CKsPlugin::CreateInstance, nullptr, nullptr},
};

extern const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
