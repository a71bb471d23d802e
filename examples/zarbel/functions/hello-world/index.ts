// A minimal Edge Function: answers with a greeting for the name in the
// request body, with CORS headers from the shared module.
import { corsHeaders } from "../_shared/cors.ts";
import { greeting } from "../_shared/greeting.ts";

Deno.serve(async (req: Request) => {
  if (req.method === "OPTIONS") {
    return new Response("ok", { headers: corsHeaders });
  }
  const { name } = await req.json().catch(() => ({ name: "world" }));
  return new Response(JSON.stringify({ message: greeting(name) }), {
    headers: { ...corsHeaders, "Content-Type": "application/json" },
  });
});
