// The page of an error answer: its status and message, and the way back to the front page.
import { Link } from '@inertiajs/react';

export default function ErrorPage({ error }) {
  return (
    <main aria-labelledby="error-title">
      <h1 id="error-title">{error.message}</h1>
      <p>{`Error ${error.status}`}</p>
      <p>
        <Link href="/">Go to the front page</Link>
      </p>
    </main>
  );
}
