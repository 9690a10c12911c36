/*
 * Holds compile-time integers only, with no state or logic. Repeated controls are reached by
 * index, either through a six-entry array or by adding an offset to a first id. Offsets stay valid
 * only while each run of ids remains consecutive and clear of the next one.
 */
#pragma once
// Numeric ids of the program's resources and dialog items; code and tests find controls by them.

namespace ids {

constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_BRISKO_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128; // icon
constexpr int IDB_RED = 129;
constexpr int IDB_GREEN = 130;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDM_ABOUTBOX = 0x0010;

// These ids are not consecutive (1003 is followed by 1015), so gate i must be looked up here, not
// computed as 1000 + i.
constexpr int kInputGates[6] = {1000, 1001, 1002, 1003, 1015, 1016};
constexpr int kOutputGates[6] = {1004, 1005, 1006, 1007, 1017, 1018};
constexpr int kInvertBoxes[6] = {1008, 1009, 1010, 1012, 1153, 1154};

constexpr int IDC_PORT = 1013;
constexpr int IDC_CONNECT = 1014;
constexpr int IDC_LOAD_DESCRIPTIONS = 1115;

constexpr int IDC_RTC_TIME = 1081;
constexpr int IDC_SET_RTC = 1082;
constexpr int IDC_CALIBRATION_LABEL = 1164;
constexpr int IDC_CALIBRATION = 1163;

constexpr int IDC_AO_LABEL0 = 1083;  // + k, k = 0-7
// The last label is 1091 + 23 = 1114, right below IDC_LOAD_DESCRIPTIONS at 1115, so this run has
// no room to grow.
constexpr int IDC_AI_LABEL0 = 1091;  // + k, k = 0-23
// The output blocks start ten apart, so k must stay below 10.
constexpr int IDC_AO_MAX0 = 2000;    // + k
constexpr int IDC_AO_MIN0 = 2010;    // + k
constexpr int IDC_AO_EDIT0 = 2020;   // + k
constexpr int IDC_AO_SPIN0 = 2030;   // + k
constexpr int IDC_AO_SLIDER0 = 2040; // + k
constexpr int IDC_AI_VALUE0 = 2100;  // + k
constexpr int IDC_AI_BAR0 = 2200;    // + k

constexpr int IDC_COMM_STATE = 1135;
constexpr int IDC_COMM_NONE = 1136;
constexpr int IDC_COMM_CAN0 = 1137;
constexpr int IDC_COMM_CAN1 = 1138;
constexpr int IDC_COMM_UART0 = 1139; // + n, n = 0-3
constexpr int IDC_COMM_KVLINK2 = 1151;

constexpr int IDC_XBUS_NONE = 1145;
constexpr int IDC_XBUS_ADDR = 1146;
constexpr int IDC_XBUS_DATA = 1147;
constexpr int IDC_XBUS_STATE = 1148;
constexpr int IDC_XBUS_B = 1149;
constexpr int IDC_XBUS_A = 1150;

constexpr int IDC_TWI_GROUP = 1165;
constexpr int IDC_TWI_STATE = 1166;
constexpr int IDC_TWI_NONE = 1167;
constexpr int IDC_TWI_DEVICE0 = 1168; // + k, k = 0-3

} // namespace ids
