/*
 * Presents the network adapters as registry class subkeys. A tree builder turns an adapter list
 * into keys and values, and an overlay on the base registry calls it through a callback that reads
 * the adapters first.
 */
#include "platform/linux/network_class_keys.h"

#include <string>

#include "platform/device_setup.h"
#include "platform/standin/registry_overlay.h"

namespace tarvelix::platform {
namespace {

constexpr std::uint32_t physical_characteristics = 4;  // NCF_PHYSICAL
constexpr std::uint32_t virtual_characteristics = 1;   // NCF_VIRTUAL

// "0000", "0001", ...: how Windows numbers the class key's subkeys.
std::string subkey_name(unsigned number) {
  std::string name = std::to_string(number);
  // Pads to four digits: 12 gives "0012". The size test keeps the unsigned subtraction from
  // wrapping for longer numbers, which stay as they are.
  return std::string(name.size() < 4 ? 4 - name.size() : 0, '0') + name;
}

const RegistryKey class_key{RegistryHive::local_machine, std::string(network_adapter_class_key)};

}  // namespace

standin::RegistryTree network_class_tree(const std::vector<AdapterView>& adapters) {
  standin::RegistryTree tree;
  (void)tree.create(*standin::resolve_key(class_key));
  unsigned number = 0;
  for (const auto& adapter : adapters) {
    if (adapter.if_type == if_types::software_loopback) continue;
    // The number advances only for adapters that get a key, so a skipped loopback leaves no gap.
    const auto key = standin::resolve_key({class_key.hive, class_key.path + "\\" + subkey_name(number++)});
    (void)tree.create(*key);
    (void)tree.write(*key, "NetCfgInstanceId", RegistryValue::string("{" + adapter.guid + "}"));
    (void)tree.write(*key, "Characteristics",
                     RegistryValue::dword(adapter.physical ? physical_characteristics : virtual_characteristics));
  }
  return tree;
}

std::shared_ptr<Registry> with_linux_network_class_key(std::shared_ptr<Registry> base, LinuxAdapterSource source) {
  return std::make_shared<standin::RegistryOverlay>(std::move(base), class_key, [source = std::move(source)] {
    const auto adapters = read_adapters(source);
    // If the adapters cannot be read, the class key is still shown, but without subkeys.
    return network_class_tree(adapters ? *adapters : std::vector<AdapterView>{});
  });
}

}  // namespace tarvelix::platform
