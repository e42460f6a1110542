// Property keys of process resources and of their categories, then the category ids of the
// server's process resources in the server's order. Wire texts, exactly as the server
// spells them; the ids are case-sensitive.
#pragma once

#include "server_interface/ZynIDL/KeyTable.h"

// `INTERNAL_DEF` is the server's "_INTERNAL_DEF": a leading underscore and a capital are
// reserved in C++.
#define ZYN_PR_KEYS_TABLE(X) \
  X(PR_DEFAULT_CONTEXT, "__dc__") \
  X(PR_CUSTOM_PROCESSRESOURCE_PREFIX, "__custom_pr_") \
  X(PR_NAME, "PR_G1") \
  X(PR_DISPLAY_NAME_SINGULAR, "PR_G2") \
  X(PR_DISPLAY_NAME_PLURAL, "PR_G3") \
  X(PR_ICON, "PR_G4") \
  X(PR_CONTEXT_STATIC_PREFIX, "PR_C1_") \
  X(PR_CONTEXT_LOOKUP_PREFIX, "PR_C2_") \
  X(PR_CONTEXT_VERSION_PREFIX, "PR_C3_") \
  X(PR_RES_UNIQUE_SIGNATURE, "PR_R1") \
  X(PR_RES_LOCATOR, "PR_R3") \
  X(PR_RES_LINK1, "PR_R4") \
  X(PR_RES_LINK2, "PR_R5") \
  X(PR_IGNORE_UNIQUE_SIGNATURE, "PR_R6") \
  X(PR_RES_VERSION, "PR_R7") \
  X(PR_RES_REVISION, "PR_REV") \
  X(PR_RES_ATTRIBUTES, "PR_ATTR") \
  X(PR_SHARING_OVERWRITE, "pr_sh_ov") \
  X(PR_DESCRIPTION, "pr_description") \
  X(PR_SHARING_LIST_, "pr_sharing_list") \
  X(PREFIX_DEFAULT_IN_CAT, "od_") \
  X(PREFIX_DEFAULT_IN_PR, "prd_") \
  X(INTERNAL_DEF, "__internal_def") \
  X(PR_UI_PROPERTIES, "pruip") \
  X(PR_XSLT_BASICREPORT, "basicreport") \
  X(PR_XSLT_EXTENDEDREPORT, "extendedreport") \
  X(PR_XSLT_UPDATEJOBREPORT, "updatejobreport") \
  X(PR_SYSTEMCONFIGURATION, "systemconfiguration") \
  X(PR_CAT_HELPID, "helpid") \
  X(PR_CAT_HELPIDGROUPS, "helpidgroups") \
  X(PR_CAT_DNSTRANSLATION, "DNSTranslationID") \
  X(PR_CAT_DNPTRANSLATION, "DNPTranslationID")

// The category ids. "psheaders" has two names, CAT_PS_HEADERS and CAT_PSHEADERS.
#define ZYN_PR_CATEGORIES_TABLE(X) \
  X(CAT_ALLOW_OVERWRITE, "AllowOverwrite") \
  X(CAT_ACTIONS, "actions") \
  X(CAT_ALIGNMENT_PIN_SETS, "alignmentpinsets") \
  X(CAT_VELMAR_JOB_PRESETS, "velmarjobpresets") \
  X(CAT_VELMAR_PRESETS, "velmarpresets") \
  X(CAT_VELMAR_QUALITY, "velmarquality") \
  X(CAT_DEVICE_QUALITY, "devicequality") \
  X(CAT_VELMAR_SHEET_VIEW_OPTIONS, "velmarsheetviewoptions") \
  X(CAT_AXI_VARIABLES, "axivariables") \
  X(CAT_AUTO_IMPOSE_RULES, "autoimposerules") \
  X(CAT_UNBOUND_AUTO_IMPOSE_RULES, "unboundautoimposerules") \
  X(CAT_BINDING_STYLES, "bindingstyles") \
  X(CAT_BOOT, "boot") \
  X(CAT_BORDERS, "borders") \
  X(CAT_CALIBRATED_PRINT_MODES, "calibratedprintmodes") \
  X(CAT_CALIBRATION_CURVES, "CalibrationCurves") \
  X(CAT_CALIBRATION_MAPS, "CalibrationMaps") \
  X(CAT_CMAPS, "cmaps") \
  X(CAT_CMYK_COLOR_SPACES, "cmyk_color_spaces") \
  X(CAT_COLOR_BOOKS, "colorbooks") \
  X(CAT_COLOR_MODES, "colormodes") \
  X(CAT_COLOR_SPACES, "color_spaces") \
  X(CAT_COLOR_SPLITTER_CURVES, "colorsplittercurves") \
  X(CAT_CONTENT_PROFILES, "contentprofiles") \
  X(CAT_SISR_PROFILES, "sisrprofiles") \
  X(CAT_COST_TYPES, "cost_types") \
  X(CAT_CPSI_COLOR_SPACES, "cpsi_color_spaces") \
  X(CAT_CRD, "crd") \
  X(CAT_CONTOUR_PREFERENCES, "contourpreferences") \
  X(CAT_CONTRAST_ADJUSTMENTS, "contrastadjustments") \
  X(CAT_CURVES_ADJUSTMENTS, "curvesadjustments") \
  X(CAT_CUTTER_MARGINS, "cuttermargins") \
  X(CAT_CUTTING_DEVICES, "cuttingdevices") \
  X(CAT_DEVICE_PLUGINS, "deviceplugins") \
  X(CAT_DEVICE_CALIBRATION_CURVES, "device_calibration_curves") \
  X(CAT_DEVICE_JOB_TICKETS, "device_job_tickets") \
  X(CAT_DEVICE_SCREENS, "device_screens") \
  X(CAT_DRAWING_LAYERS, "drawinglayers") \
  X(CAT_DROPLETS_PER_DOT, "dropletsperdot") \
  X(CAT_EXPOSURE_PARAMETERS, "exposure_parameters") \
  X(CAT_FINISHING_OPERATIONS, "finishingoperations") \
  X(CAT_FOLDING_SCHEMES, "foldingschemes") \
  X(CAT_FOLD_CATALOG_CONFIGURATION, "foldcatalogconfiguration") \
  X(CAT_FONTS, "fonts") \
  X(CAT_FORMS, "forms") \
  X(CAT_FUNCTION, "function") \
  X(CAT_G7_TARGETS, "g7targets") \
  X(CAT_GLUE_ZONES, "gluezones") \
  X(CAT_GREY_COLOR_SPACES, "grey_color_spaces") \
  X(CAT_HALFTONE_SCREENS, "halftone_screens") \
  X(CAT_HALFTONE_TILES, "halftone_tiles") \
  X(CAT_HOT_TICKET_TEMPLATES, "hot_ticket_templates") \
  X(CAT_HOT_TICKET_TEMPLATE_FOLDERS, "hot_ticket_template_folders") \
  X(CAT_LAYOUT_HOT_TICKET_TEMPLATES, "layout_hot_ticket_templates") \
  X(CAT_LAYOUT_HOT_TICKET_TEMPLATE_FOLDERS, "layout_hot_ticket_template_folders") \
  X(CAT_ICC_PROFILE_MAPS, "profilemaps") \
  X(CAT_ICC_PROFILES, "profiles") \
  X(CAT_IDIOM_SETS, "idiom_sets") \
  X(CAT_IDIOM_SET, "idiomset") \
  X(CAT_IMAGES, "images") \
  X(CAT_IMAGE_EDITOR_VIEW_OPTIONS, "imageeditorviewoptions") \
  X(CAT_IMPOSE_SHEET_VIEW_OPTIONS, "imposesheetviewoptions") \
  X(CAT_INK_SETS, "ink_sets") \
  X(CAT_INK_SAVE_SETS, "inksavesets") \
  X(CAT_INK_BOOKS, "inkbooks") \
  X(CAT_INK_EXCEPTIONS, "inkexceptions") \
  X(CAT_INK_TABLE_MAPS, "ink_table_maps") \
  X(CAT_INK_TABLES, "ink_tables") \
  X(CAT_INKS, "inks") \
  X(CAT_INPUT_COLOR_CONVERSIONS, "inputcolorconversions") \
  X(CAT_JOB_LIST_FILTERS, "joblistfilters") \
  X(CAT_JOB_LIST_FILTER_CONFIGURATIONS, "joblistfilterconfigurations") \
  X(CAT_JDF_VARIABLE_MAPS, "jdf_variable_maps") \
  X(CAT_JOB_TICKET_TEMPLATES, "job_ticket_templates") \
  X(CAT_JOB_TICKET_TEMPLATE_FOLDERS, "job_ticket_template_folders") \
  X(CAT_LAYOUT_JOB_TICKET_TEMPLATES, "layout_job_ticket_templates") \
  X(CAT_LAYOUT_JOB_TICKET_TEMPLATE_FOLDERS, "layout_job_ticket_template_folders") \
  X(CAT_LINEARIZATION_CURVES, "LinearizationCurves") \
  X(CAT_LINEARIZATION_MAPS, "LinearizationMaps") \
  X(CAT_UNBOUND_MARGINS, "unbound_margins") \
  X(CAT_MANAGEABLE_SERVICE_RESOURCES, "manageableserviceresources") \
  X(CAT_MEDIA, "media") \
  X(CAT_MEDIA_MAPS, "mediamaps") \
  X(CAT_OLD_RULING_MAP, "oldrulingmap") \
  X(CAT_OUTPUT_COLOR_CONVERSIONS, "outputcolorconversions") \
  X(CAT_PAGINATION_SCHEMES, "paginationschemes") \
  X(CAT_PARAMETER_SETS, "parameter_sets") \
  X(CAT_PATCHES, "patches") \
  X(CAT_PENS, "pens") \
  X(CAT_PLUGINS, "plugins") \
  X(CAT_PREFLIGHT_ACTION_LISTS, "preflight_actionlists") \
  X(CAT_PREFLIGHT_PROCSET, "procset") \
  X(CAT_PREFLIGHT_PROFILES, "preflight_profiles") \
  X(CAT_PRESS_SHEET_LAYOUT_RULES, "presssheetlayoutrules") \
  X(CAT_PRINT_TARGETS, "printtargets") \
  X(CAT_PRINTER_DEFAULTS, "printerdefaults") \
  X(CAT_PRODUCTS, "products") \
  X(CAT_PROFILE_STEERING_FILES, "profilesteeringfiles") \
  X(CAT_POSTPRESS_RULES, "postpressrules") \
  X(CAT_SHINGLING_RULES, "shinglingrules") \
  X(CAT_PRESS_STOCK, "pressstock") \
  X(CAT_PRESS_MEDIA, "pressmedia") \
  X(CAT_PRESS_MEDIA_TYPES, "pressmediatypes") \
  X(CAT_PS_HEADERS, "psheaders") \
  X(CAT_QUALITY_MAPS, "qualitymaps") \
  X(CAT_QUALITY_MODES, "qualitymodes") \
  X(CAT_QUALITY_MAP_FAMILIES, "Qualitymapfamily") \
  X(CAT_PRINTING_QUEUES, "PrintingQueues") \
  X(CAT_PRINTER_PARAMETERS, "printerparameters") \
  X(CAT_DEVICE_PRINTER_PARAMETERS, "device_printer_parameters") \
  X(CAT_RGB_COLOR_SPACES, "rgb_color_spaces") \
  X(CAT_RULING_MAPS, "ruling_maps") \
  X(CAT_RULING_MAP_FOLDERS, "ruling_map_folders") \
  X(CAT_SIMULATION_CURVES, "SimulationCurves") \
  X(CAT_SIMULATION_LINK_MAPS, "SimulationLinkMaps") \
  X(CAT_SIMULATION_LINKS, "Simulationlinks") \
  X(CAT_SPOT_MAP, "spotmap") \
  X(CAT_SPOT_MATCH, "spotmatch") \
  X(CAT_SUBSTRATE_TEXTURES, "substratetextures") \
  X(CAT_TRAP_PARAMS, "trapparams") \
  X(CAT_TILING_PREFERENCES, "tilingpreferences") \
  X(CAT_EPS_FILES, "eps_files") \
  X(CAT_OUTPUT_SIZES, "output_sizes") \
  X(CAT_PAGE_SIZES, "page_sizes") \
  X(CAT_SHEET_SIZES, "sheet_sizes") \
  X(CAT_MARKS, "marks") \
  X(CAT_MARK_SETS, "marksets") \
  X(CAT_PUNCH_CALIBRATIONS, "punch_calibrations") \
  X(CAT_COLOR_LINKS, "cmslinks") \
  X(CAT_COLOR_PROFILE_EXCEPTIONS, "colorprofileexceptions") \
  X(CAT_COLOR_EXCEPTIONS, "colorexceptions") \
  X(CAT_CMSEXCEPTIONS, "profilelinkexception") \
  X(CAT_DOT_SHAPES, "dotshapes") \
  X(CAT_PSHEADERS, "psheaders") \
  X(CAT_WEB_GROWTH_PROFILES, "webgrowthprofiles") \
  X(CAT_PROOFER_REFERENCE, "prooferreference") \
  X(CAT_XSLT_CONVERSIONS, "xsltconversions") \
  X(CAT_COLOR_NAMES, "colornames") \
  X(CAT_SPECIAL_COLORS, "specialcolors") \
  X(CAT_FOLD_CATALOG, "foldcatalog") \
  X(CAT_FILTER_PARAMETERS, "FilterParameters") \
  X(CAT_FILTER_PARAMETERS_MAPS, "FilterParametersMaps") \
  X(CAT_USER_ROLES, "userroles") \
  X(CAT_USERS, "users") \
  X(CAT_WEB_PRODUCTION_SCHEMES, "webproductionschemes") \
  X(CAT_XPREFLIGHT_ACTION_LISTS, "xpreflight_actionlists") \
  X(CAT_XPREFLIGHT_PROFILES, "xpreflight_profiles") \
  X(CAT_HRZ_CTF, "hrz_ctf") \
  X(CAT_HRZ_CTF_INFO, "hrz_ctfinfo") \
  X(CAT_TEST_PAGE_FILES, "testpagefiles") \
  X(CAT_SHEET_LAYOUT_TEMPLATES, "sheetlayouttemplates") \
  X(CAT_SLOW_DOWN_WHEELS, "slowdownwheels")

// Keys come first and categories second, and this order fixes the place of every entry. The key
// table has 32 rows, so counting from 0 its last row, PR_CAT_DNPTRANSLATION, is entry 31 and the
// first category, CAT_ALLOW_OVERWRITE, is entry 32. That is the number kFirstCategory holds below.
// It is a plain constant, so a row added to or taken from the key table needs the same change
// there, while rows added to the category table leave it as it is. X is handed on to both tables,
// so keys and categories get the same treatment row by row.
#define ZYN_PR_TABLE(X) ZYN_PR_KEYS_TABLE(X) ZYN_PR_CATEGORIES_TABLE(X)

namespace ZynIDL::PRKeys {
// The table is passed by its bare name: a function-like macro is not expanded until a parenthesis
// follows it, so ZYN_KEY_MODULE can apply it to row macros of its own choosing. All three table
// macros must therefore still be defined at this line, and their #undef lines have to stay after
// it; they keep the names from reaching files that include this header. Row names must differ from
// each other, but the texts need not: "psheaders" stands under both CAT_PS_HEADERS and
// CAT_PSHEADERS, so a text does not lead back to a single name.
ZYN_KEY_MODULE(ZYN_PR_TABLE)
// Where the category ids begin in kTable.
inline constexpr std::size_t kFirstCategory = 32;
}  // namespace ZynIDL::PRKeys

#undef ZYN_PR_TABLE
#undef ZYN_PR_CATEGORIES_TABLE
#undef ZYN_PR_KEYS_TABLE
