/*
 * Supplies whole datagrams as compile-time views: an action@path header, then KEY=value fields,
 * each part ended by a NUL byte. The header repeats what ACTION and DEVPATH say, and the mapping
 * test expects none when they differ, so an edit has to change both places. The sv suffix counts
 * the embedded NULs and the written final one, but not the terminator the language adds. The
 * using-directive also lets includers in this namespace write such literals with sv.
 */
#pragma once
// Uevent datagrams in the kernel's format, as a USB keyboard's plugging and
// a veth pair's making send them.

#include <string_view>

namespace tarvelix::test_support {

using namespace std::string_view_literals;

// Every \0 here is followed by a letter or by the end of its literal. Before a digit from 0 to 7
// it would be read as a longer octal escape and swallow that digit.
inline constexpr auto kUsbDeviceAdd =
    "add@/devices/pci0000:00/0000:00:14.0/usb1/1-2\0ACTION=add\0DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2\0"
    "SUBSYSTEM=usb\0MAJOR=189\0MINOR=1\0DEVNAME=bus/usb/001/002\0DEVTYPE=usb_device\0PRODUCT=46d/c31c/6400\0"
    "TYPE=0/0/0\0BUSNUM=001\0DEVNUM=002\0SEQNUM=2104\0"sv;
// It has the same DEVPATH as the add above, so the two describe one device coming and going.
inline constexpr auto kUsbDeviceRemove =
    "remove@/devices/pci0000:00/0000:00:14.0/usb1/1-2\0ACTION=remove\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2\0SUBSYSTEM=usb\0MAJOR=189\0MINOR=1\0DEVNAME=bus/usb/001/002\0"
    "DEVTYPE=usb_device\0PRODUCT=46d/c31c/6400\0TYPE=0/0/0\0BUSNUM=001\0DEVNUM=002\0SEQNUM=2131\0"sv;
// The interface shares the action and SUBSYSTEM=usb with its device. What tells it apart is
// DEVTYPE=usb_interface and a path one step longer, 1-2/1-2:1.0.
inline constexpr auto kUsbInterfaceAdd =
    "add@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\0ACTION=add\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
    "PRODUCT=46d/c31c/6400\0TYPE=0/0/0\0INTERFACE=3/1/1\0"
    "MODALIAS=usb:v046DpC31Cd6400dc00dsc00dp00ic03isc01ip01in00\0SEQNUM=2105\0"sv;
inline constexpr auto kUsbInterfaceBind =
    "bind@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\0ACTION=bind\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"
    "DRIVER=usbhid\0PRODUCT=46d/c31c/6400\0TYPE=0/0/0\0INTERFACE=3/1/1\0SEQNUM=2112\0"sv;
// Subsystem and DEVTYPE are those of the arriving device, so only the action keeps this from
// counting as a second arrival.
inline constexpr auto kUsbDeviceBind =
    "bind@/devices/pci0000:00/0000:00:14.0/usb1/1-2\0ACTION=bind\0DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2\0"
    "SUBSYSTEM=usb\0MAJOR=189\0MINOR=1\0DEVNAME=bus/usb/001/002\0DEVTYPE=usb_device\0DRIVER=usb\0SEQNUM=2113\0"sv;
inline constexpr auto kUsbDeviceChange =
    "change@/devices/pci0000:00/0000:00:14.0/usb1/1-2\0ACTION=change\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0SEQNUM=2120\0"sv;
// There is no DEVTYPE here, so a reader of these fields cannot count on finding one. The path lies
// below the USB interface's.
inline constexpr auto kHidDeviceAdd =
    "add@/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C31C.0001\0ACTION=add\0"
    "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C31C.0001\0SUBSYSTEM=hid\0"
    "HID_ID=0003:0000046D:0000C31C\0HID_NAME=Logitech USB Keyboard\0MODALIAS=hid:b0003g0001v0000046Dp0000C31C\0"
    "SEQNUM=2106\0"sv;
// This path begins with /module and the next one with /bus, not with /devices: both are adds
// without a device behind them.
inline constexpr auto kUsbhidModuleAdd =
    "add@/module/usbhid\0ACTION=add\0DEVPATH=/module/usbhid\0SUBSYSTEM=module\0SEQNUM=2107\0"sv;
inline constexpr auto kUsbhidDriverAdd =
    "add@/bus/usb/drivers/usbhid\0ACTION=add\0DEVPATH=/bus/usb/drivers/usbhid\0SUBSYSTEM=drivers\0SEQNUM=2111\0"sv;
inline constexpr auto kNetDeviceAdd =
    "add@/devices/virtual/net/v0\0ACTION=add\0DEVPATH=/devices/virtual/net/v0\0SUBSYSTEM=net\0INTERFACE=v0\0"
    "IFINDEX=3\0SEQNUM=3001\0"sv;
// The queue's path lies below the network device's own, so the start of the path does not tell
// them apart; SUBSYSTEM=queues does.
inline constexpr auto kNetQueueAdd =
    "add@/devices/virtual/net/v0/queues/rx-0\0ACTION=add\0DEVPATH=/devices/virtual/net/v0/queues/rx-0\0"
    "SUBSYSTEM=queues\0SEQNUM=3002\0"sv;
inline constexpr auto kNetQueueRemove =
    "remove@/devices/virtual/net/v0/queues/tx-0\0ACTION=remove\0DEVPATH=/devices/virtual/net/v0/queues/tx-0\0"
    "SUBSYSTEM=queues\0SEQNUM=3040\0"sv;
inline constexpr auto kNetDeviceRemove =
    "remove@/devices/virtual/net/v0\0ACTION=remove\0DEVPATH=/devices/virtual/net/v0\0SUBSYSTEM=net\0INTERFACE=v0\0"
    "IFINDEX=3\0SEQNUM=3041\0"sv;
// The header and DEVPATH carry the new path, and DEVPATH_OLD the one before. IFINDEX=3 is
// unchanged: it is the same device under another name.
inline constexpr auto kNetDeviceMove =
    "move@/devices/virtual/net/lan0\0ACTION=move\0DEVPATH=/devices/virtual/net/lan0\0SUBSYSTEM=net\0"
    "DEVPATH_OLD=/devices/virtual/net/v0\0INTERFACE=lan0\0IFINDEX=3\0SEQNUM=3050\0"sv;

}  // namespace tarvelix::test_support
