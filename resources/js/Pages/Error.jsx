// The page of an error answer: its status and message, and the way back to the front page.
import { Link } from '@inertiajs/react';
import Layout from '../components/Layout.jsx';

export default function ErrorPage({ error }) {
  return (
    <Layout>
      <section className="error" aria-labelledby="error-title">
        <h1 id="error-title">{error.message}</h1>
        <p>{`Error ${error.status}`}</p>
        <p>
          <Link href="/">Go to the front page</Link>
        </p>
      </section>
    </Layout>
  );
}
