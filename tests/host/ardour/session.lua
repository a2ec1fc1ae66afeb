-- Lumo in a headless Ardour session (ardour7-lua), driven by the environment:
--   LUMO_PHASE       "create": a session with a bass region, Lumo on its track and the Weight set
--                    from the session; exports "first", saves, exports "second".
--                    "reopen": loads that session and exports "reopened".
--   LUMO_FORMAT      VST3 or LV2;  LUMO_WEIGHT  0 to 100;  LUMO_SESSION_DIR, LUMO_EXPORT_DIR
-- Every export waits IDLE_MS first, so that the plug-in has run on silence for as long as the
-- renderer's lead-in (its loudness match counts through silence and settles within a second).
io.stdout:setvbuf("no")
local phase, format = os.getenv("LUMO_PHASE"), os.getenv("LUMO_FORMAT")
local dir, weight = os.getenv("LUMO_SESSION_DIR"), tonumber(os.getenv("LUMO_WEIGHT"))
local exportDir = os.getenv("LUMO_EXPORT_DIR")
local name, rate, seconds = "lumo", 48000, 4
local idleMicroseconds = 1500000
local presetId = "5e1c0de0-1a2b-4c3d-8e4f-0123456789ab" -- lumo-test-float.preset
local vst3ClassId = "ABCDEF019182FAEB466E776C4C756D6F"
local lv2Uri = os.getenv("LUMO_LV2_URI")

local function fail(message) print("FAIL: " .. message); os.exit(1) end

if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no Dummy backend") end

-- The Weight as Ardour holds it: the plug-in's parameter labelled "Weight" (the VST3's
-- parameter, normalised; the LV2's control port, 0 to 100).
local function weightControl(proc)
  local plugin = proc:to_insert():plugin(0)
  local automatable = proc:to_automatable()
  for p in automatable:all_automatable_params():iter() do
    if p:type() == ARDOUR.AutomationType.PluginAutomation and plugin:parameter_label(p:id()) == "Weight" then
      return automatable:automation_control(p, false)
    end
  end
  fail("no Weight control")
end

local function hostWeight(control)
  return format == "VST3" and control:get_value() * 100 or control:get_value()
end

local function exportAs(label)
  ARDOUR.LuaAPI.usleep(idleMicroseconds)
  local folder = exportDir .. "/" .. label
  os.execute("mkdir -p '" .. folder .. "'")
  local e = Session:simple_export()
  e:set_folder(folder)
  e:set_range(0, seconds * rate)
  if not e:set_preset(presetId) then fail("no export preset") end
  if not e:run_export() then fail("export " .. label .. " failed") end
end

if phase == "create" then
  if not create_session(dir, name, rate) then fail("cannot create the session") end
  local track = Session:new_audio_track(2, 2, nil, 1, "Bass", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()

  -- The bass line is generated once and bounced to a file, which the track then plays like a
  -- recorded region (and which the renderer gets as its input). No fades: the file is the input.
  local generator = ARDOUR.LuaAPI.new_luaproc(Session, "Lumo Test Bass")
  if generator:isnil() then fail("the generator script is missing") end
  track:add_processor_by_index(generator, 0, nil, true)
  local region = track:bounce_range(0, seconds * rate, ARDOUR.InterThreadInfo(), generator, true, "bass", false)
  if region:isnil() then fail("the bounce failed") end
  track:remove_processor(generator, nil, true)
  region:to_audioregion():set_fade_in_active(false)
  region:to_audioregion():set_fade_out_active(false)
  track:playlist():add_region(region, Temporal.timepos_t(0), 1, false)

  local proc
  if format == "VST3" then
    proc = ARDOUR.LuaAPI.new_plugin(Session, vst3ClassId, ARDOUR.PluginType.VST3, "")
  else
    proc = ARDOUR.LuaAPI.new_plugin(Session, lv2Uri, ARDOUR.PluginType.LV2, "")
  end
  if proc:isnil() then fail("Lumo (" .. format .. ") was not found") end
  track:add_processor_by_index(proc, 0, nil, true)

  local control = weightControl(proc)
  print(string.format("host weight at start %.1f", hostWeight(control)))
  control:set_value(format == "VST3" and weight / 100 or weight, PBD.GroupControlDisposition.NoGroup)
  print(string.format("host weight after set %.1f", hostWeight(control)))

  exportAs("first")
  Session:save_state("", false, false, false, false, false)
  exportAs("second")
  close_session()
else
  if not load_session(dir, name) then fail("cannot reopen the session") end
  local proc = Session:route_by_name("Bass"):to_track():nth_plugin(0)
  if proc:isnil() then fail("Lumo is missing from the reopened session") end
  print(string.format("host weight after reopen %.1f", hostWeight(weightControl(proc))))
  exportAs("reopened")
  close_session()
end
