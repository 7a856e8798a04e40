// The order of the virtual operations of the core's interfaces is part of their binary
// interface. Under the Itanium C++ ABI (g++ on x86-64) a pointer to a virtual member function
// holds 1 + the operation's byte offset in the virtual table, which gives its slot; a virtual
// destructor takes two slots (complete and deleting).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "core/plugin/Plugin.h"
#include "core/plugin/PluginManager.h"
#include "core/vorna/IVorna.h"
#include "core/vorna/Service.h"
#include "support/VTableSlot.h"

namespace {

using test_support::SlotOf;

// Reaches the plug-in base's protected hooks.
struct PluginBaseProbe : Vorna::CPluginBase {
  static ptrdiff_t OnInstallSlot() { return SlotOf(&PluginBaseProbe::OnInstall); }
  static ptrdiff_t OnUnistallSlot() { return SlotOf(&PluginBaseProbe::OnUnistall); }
};

}  // namespace

TEST(VTableSlotOrder, SdkObjectInterfaceHasItsDestructorFirst) {
  EXPECT_EQ(2, SlotOf(&Vorna::IVorna::Initialize));
  EXPECT_EQ(3, SlotOf(&Vorna::IVorna::SetUserInfo));
  EXPECT_EQ(4, SlotOf(&Vorna::IVorna::SetLogLevel));
  EXPECT_EQ(5, SlotOf(&Vorna::IVorna::GetVersion));
}

TEST(VTableSlotOrder, ServiceInterfaceHasItsDestructorFirst) {
  EXPECT_EQ(2, SlotOf(&Vorna::IService::AddObserver));
  EXPECT_EQ(3, SlotOf(&Vorna::IService::RemoveObserver));
}

TEST(VTableSlotOrder, PluginInterfaceWithoutDestructor) {
  EXPECT_EQ(0, SlotOf(&Vorna::IPlugin::Install));
  EXPECT_EQ(1, SlotOf(&Vorna::IPlugin::Unistall));
  EXPECT_EQ(2, SlotOf(&Vorna::IPlugin::GetName));
  EXPECT_EQ(3, SlotOf(&Vorna::IPlugin::GetVersion));
  EXPECT_EQ(4, SlotOf(&Vorna::IPlugin::OnPluginStart));
  EXPECT_EQ(5, SlotOf(&Vorna::IPlugin::OnVornaStart));
  EXPECT_EQ(6, SlotOf(&Vorna::IPlugin::OnApplicationQuit));
  // The plug-in base adds its two hooks after them.
  EXPECT_EQ(7, PluginBaseProbe::OnInstallSlot());
  EXPECT_EQ(8, PluginBaseProbe::OnUnistallSlot());
}

TEST(VTableSlotOrder, PluginManagerSevenOperationsThenTheSecondList) {
  EXPECT_EQ(0, SlotOf(&Vorna::IPluginManager::Register));
  EXPECT_EQ(1, SlotOf(&Vorna::IPluginManager::Unregister));
  EXPECT_EQ(2, SlotOf(&Vorna::IPluginManager::SwitchPlugin));
  EXPECT_EQ(3, SlotOf(&Vorna::IPluginManager::GetPlugin));
  EXPECT_EQ(4, SlotOf(&Vorna::IPluginManager::GetCurrentPlugin));
  EXPECT_EQ(5, SlotOf(&Vorna::IPluginManager::BroadcastVornaStart));
  EXPECT_EQ(6, SlotOf(&Vorna::IPluginManager::BroadcastApplicationQuit));
  // The eighth operation follows the seven directly.
  EXPECT_EQ(7, SlotOf(&Vorna::CVornaPluginManager::GetPluginList));
}
